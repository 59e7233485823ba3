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
        if (! file.existsAsFile() || ! loadFromText (readSettingsText(), changed))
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
        // A value the file held before the property was known.
        if (const auto pending = unknownValues.find (key); pending != unknownValues.end())
        {
            if (pending->type() == value.type())
                values[key] = *pending;
            else
                juce::Logger::writeToLog ("Unable to load config from file: " + file.getFullPathName());
            unknownValues.erase (pending);
        }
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
        const auto text = readSettingsText();
        if (text == lastContent)
            return;
        loadFromText (text, changed);
    }
    notify (changed);
}

namespace
{
    /** Stops a parse that nests deeper than the settings ever do, before any value is built:
        the parsed tree and everything that walks it (copies, comparisons, writing) recurse. */
    struct DepthLimit : nlohmann::json_sax<nlohmann::json>
    {
        int depth = 0;
        bool enter() { return ++depth <= GlobalPluginSettings::maxDepth; }
        bool leave() { --depth; return true; }

        bool null() override { return true; }
        bool boolean (bool) override { return true; }
        bool number_integer (number_integer_t) override { return true; }
        bool number_unsigned (number_unsigned_t) override { return true; }
        bool number_float (number_float_t, const string_t&) override { return true; }
        bool string (string_t&) override { return true; }
        bool binary (binary_t&) override { return true; }
        bool start_object (std::size_t) override { return enter(); }
        bool key (string_t&) override { return true; }
        bool end_object() override { return leave(); }
        bool start_array (std::size_t) override { return enter(); }
        bool end_array() override { return leave(); }
        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    };
} // namespace

// Called with the lock held. The file's text, or the text of a file too large to be ours (which
// then fails to load, and is kept beside when we write).
juce::String GlobalPluginSettings::readSettingsText() const
{
    if (file.getSize() > maxFileBytes)
        return "(too large)";
    return file.loadFileAsString();
}

// Called with the lock held, with the file's text. Returns false when it could not be read as
// settings; values keep what they had. Only members the program registered are kept: a value of
// the wrong type for one is ignored, and members it does not know (yet) wait aside until they
// are registered and are never written back.
bool GlobalPluginSettings::loadFromText (const juce::String& text, std::vector<juce::String>& changed)
{
    lastContent = text;
    const auto utf8 = text.toStdString();
    DepthLimit limit;
    Json parsed;
    if (utf8.size() <= (size_t) maxFileBytes && Json::sax_parse (utf8, &limit))
        parsed = Json::parse (utf8, nullptr, false);
    const auto member = parsed.is_object() ? parsed.find (settingsMember) : parsed.end();
    if (! parsed.is_object() || member == parsed.end() || ! member->is_object())
    {
        lastLoadFailed = true;
        juce::Logger::writeToLog ("Unable to load config from file: " + file.getFullPathName());
        return false;
    }
    lastLoadFailed = false;

    bool typeMismatch = false;
    for (const auto& [key, value] : member->items())
    {
        const auto known = defaults.find (key);
        if (known == defaults.end() && values.find (key) == values.end())
        {
            unknownValues[key] = value;
            continue;
        }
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

// Called with the lock held. A file we could not read is the user's: before it is replaced, it
// is kept beside under a name that says why.
void GlobalPluginSettings::keepUnreadableFile()
{
    if (! lastLoadFailed || ! file.existsAsFile() || file.getSize() == 0 || readSettingsText() != lastContent)
        return;
    lastLoadFailed = false;
    const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);
    if (file.moveFileTo (kept))
        juce::Logger::writeToLog ("The unreadable settings file was kept as: " + kept.getFullPathName());
}

void GlobalPluginSettings::writeToFile()
{
    keepUnreadableFile();
    Json document = Json::object();
    document[settingsMember] = values;
    // Write to a sibling and move it into place, so a reader in another process never sees
    // half a file.
    const auto temp = file.getSiblingFile (file.getFileName() + ".tmp");
    const juce::String text (document.dump (4, ' ', false, Json::error_handler_t::replace));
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
