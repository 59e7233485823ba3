#pragma once

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace kit
{
/**
    The settings file shared by every instance, process and deliverable of the user:
    { "plugin_settings": { <property>: <value>, ... } }.

    Hold it through juce::SharedResourcePointer. The first initialise() of a process names the
    file and starts watching it; later calls do nothing. Another process may rewrite the file at
    any time, so a file that does not parse, or a value of the wrong type, is logged and ignored,
    never thrown. Only registered properties are kept and written; a file that cannot be read
    is kept beside it (".unreadable") before it is replaced. Listeners are told on the message thread after a write and after a changed
    file was re-read.
*/
class GlobalPluginSettings : private juce::Timer
{
public:
    using Json = nlohmann::json;
    using PropertyListener = std::function<void (const juce::String& name)>;

    GlobalPluginSettings() = default;
    ~GlobalPluginSettings() override;

    void initialise (const juce::File& settingsFile, int pollSeconds);
    bool isInitialised() const;
    juce::File getSettingsFile() const;

    /** Registers properties with their defaults; a property the file lacks is written to it. */
    void addProperties (std::initializer_list<std::pair<juce::String, Json>> properties);

    /** Reads a property; returns the default (or a null value) for an unknown one. */
    Json getProperty (const juce::String& name) const;
    bool getBoolProperty (const juce::String& name) const;

    /** Writes a property and the file, then tells the property's listeners. */
    void setProperty (const juce::String& name, const Json& value);

    /** Listeners are identified by an owner pointer so that they can be removed again. */
    void addPropertyListener (const juce::String& name, const void* owner, PropertyListener listener);
    void removePropertyListeners (const void* owner);

    /** Re-reads the file when its text changed; called by the poll timer. */
    void checkForFileChange();

    /** How often the poll looks at the file, in milliseconds; 0 before initialise(). */
    int getPollIntervalMs() const { return getTimerInterval(); }

    static constexpr const char* settingsMember = "plugin_settings";
    /** A settings file is a few lines: anything nested deeper or larger is not ours. */
    static constexpr int maxDepth = 16;
    static constexpr juce::int64 maxFileBytes = 1 << 20;

private:
    void timerCallback() override { checkForFileChange(); }
    bool loadFromText (const juce::String& text, std::vector<juce::String>& changed);
    void writeToFile();
    juce::String readSettingsText() const;
    void keepUnreadableFile();
    void notify (const std::vector<juce::String>& names);

    mutable juce::CriticalSection lock;
    juce::File file;
    juce::String lastContent; // the file's text as last read or written
    Json defaults = Json::object();
    Json values = Json::object();
    Json unknownValues = Json::object(); // read from the file, not (yet) registered
    bool lastLoadFailed = false;         // lastContent could not be read as settings
    struct Listener
    {
        juce::String name;
        const void* owner;
        PropertyListener callback;
    };
    std::vector<Listener> listeners;
    bool initialised = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GlobalPluginSettings)
    JUCE_DECLARE_NON_COPYABLE (GlobalPluginSettings)
};
} // namespace kit
