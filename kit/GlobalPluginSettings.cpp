#include "kit/GlobalPluginSettings.h"

namespace kit
{
GlobalPluginSettings::~GlobalPluginSettings()
{
    stopTimer();
}

void GlobalPluginSettings::initialise (const juce::File& settingsFile, int pollSeconds)
{
    std::vector<juce::String> changed;
    {
        const juce::ScopedLock sl (lock);
        if (initialised)
            return;

        initialised = true;
        file = settingsFile;
        file.getParentDirectory().createDirectory();
        if (! file.existsAsFile() || ! loadFromText (file.loadFileAsString(), changed))
            writeToFile();
    }
    startTimer (pollSeconds * 1000);
}

bool GlobalPluginSettings::isInitialised() const
{
    const juce::ScopedLock sl (lock);
    return initialised;
}

juce::File GlobalPluginSettings::getSettingsFile() const
{
    const juce::ScopedLock sl (lock);
    return file;
}

void GlobalPluginSettings::addProperties (std::initializer_list<std::pair<juce::String, Json>> properties)
{
    const juce::ScopedLock sl (lock);
    bool missing = false;
    for (const auto& [name, value] : properties)
    {
        const auto key = name.toStdString();
        defaults[key] = value;
        const auto it = values.find (key);
        if (it != values.end() && it->type() != value.type())
            juce::Logger::writeToLog ("Unable to load config from file: " + file.getFullPathName());
        if (it == values.end() || it->type() != value.type())
        {
            values[key] = value;
            missing = true;
        }
    }
    if (missing && initialised)
        writeToFile();
}

GlobalPluginSettings::Json GlobalPluginSettings::getProperty (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    const auto it = values.find (name.toStdString());
    return it != values.end() ? *it : Json();
}

bool GlobalPluginSettings::getBoolProperty (const juce::String& name) const
{
    const auto value = getProperty (name);
    return value.is_boolean() && value.get<bool>();
}

void GlobalPluginSettings::setProperty (const juce::String& name, const Json& value)
{
    {
        const juce::ScopedLock sl (lock);
        values[name.toStdString()] = value;
        if (initialised)
            writeToFile();
    }
    notify ({ name });
}

void GlobalPluginSettings::addPropertyListener (const juce::String& name, const void* owner, PropertyListener listener)
{
    const juce::ScopedLock sl (lock);
    listeners.push_back ({ name, owner, std::move (listener) });
}

void GlobalPluginSettings::removePropertyListeners (const void* owner)
{
    const juce::ScopedLock sl (lock);
    listeners.erase (std::remove_if (listeners.begin(), listeners.end(), [owner] (const Listener& l) { return l.owner == owner; }),
                     listeners.end());
}

void GlobalPluginSettings::checkForFileChange()
{
    std::vector<juce::String> changed;
    {
        const juce::ScopedLock sl (lock);
        // The text, not the modification time, tells a change: file times here count whole
        // seconds, and another process may rewrite the file in the same second as our write.
        if (! initialised || ! file.existsAsFile())
            return;
        const auto text = file.loadFileAsString();
        if (text == lastContent)
            return;
        loadFromText (text, changed);
    }
    notify (changed);
}

// Called with the lock held, with the file's text. Returns false when it could not be read as
// settings; values keep what they had. Values of the wrong type for a registered property are
// ignored.
bool GlobalPluginSettings::loadFromText (const juce::String& text, std::vector<juce::String>& changed)
{
    lastContent = text;
    const auto parsed = Json::parse (text.toStdString(), nullptr, false);
    const auto member = parsed.is_object() ? parsed.find (settingsMember) : parsed.end();
    if (parsed.is_discarded() || ! parsed.is_object() || member == parsed.end() || ! member->is_object())
    {
        juce::Logger::writeToLog ("Unable to load config from file: " + file.getFullPathName());
        return false;
    }

    bool typeMismatch = false;
    for (const auto& [key, value] : member->items())
    {
        const auto known = defaults.find (key);
        if (known != defaults.end() && known->type() != value.type())
        {
            typeMismatch = true;
            continue;
        }
        const auto current = values.find (key);
        if (current == values.end() || *current != value)
        {
            values[key] = value;
            changed.push_back (juce::String (key));
        }
    }
    if (typeMismatch)
        juce::Logger::writeToLog ("Unable to load config from file: " + file.getFullPathName());
    return true;
}

void GlobalPluginSettings::writeToFile()
{
    Json document = Json::object();
    document[settingsMember] = values;
    // Write to a sibling and move it into place, so a reader in another process never sees
    // half a file.
    const auto temp = file.getSiblingFile (file.getFileName() + ".tmp");
    const juce::String text (document.dump (4));
    if (temp.replaceWithText (text) && temp.moveFileTo (file))
        lastContent = text;
}

void GlobalPluginSettings::notify (const std::vector<juce::String>& names)
{
    if (names.empty())
        return;

    // Listeners run on the message thread, outside the lock. The settings object may be gone
    // by the time an asynchronous delivery runs, hence the weak reference.
    auto deliver = [weakThis = juce::WeakReference<GlobalPluginSettings> (this), names] {
        auto* self = weakThis.get();
        if (self == nullptr)
            return;

        std::vector<std::pair<PropertyListener, juce::String>> toCall;
        {
            const juce::ScopedLock sl (self->lock);
            for (const auto& l : self->listeners)
                if (std::find (names.begin(), names.end(), l.name) != names.end())
                    toCall.emplace_back (l.callback, l.name);
        }
        for (auto& [callback, name] : toCall)
            callback (name);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        deliver();
    else
        juce::MessageManager::callAsync (deliver);
}
} // namespace kit
