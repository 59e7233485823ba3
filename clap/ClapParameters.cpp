#include "clap/ClapParameters.h"

#include <algorithm>
#include <cmath>

ClapParameters::ClapParameters (juce::AudioProcessor& p, const clap::Host& h)
    : processor (p), host (h)
{
    const auto& parameters = processor.getParameters();
    entries.reserve ((size_t) parameters.size());

    for (auto* parameter : parameters)
    {
        auto entry = std::make_unique<Entry>();
        entry->parameter = parameter;
        entry->index = parameter->getParameterIndex();

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            entry->id = idForString (withId->paramID);
        else
            entry->id = idForString (juce::String (entry->index));

        if (parameter->isBoolean())
        {
            entry->steps = 2;
        }
        else if (parameter->isDiscrete() && parameter->getNumSteps() >= 2)
        {
            entry->steps = parameter->getNumSteps();
            entry->isChoice = parameter->getAllValueStrings().size() == entry->steps;
        }

        entries.push_back (std::move (entry));
    }

    for (auto& entry : entries)
        byId.push_back (entry.get());

    valuesBeforeRestore.resize (entries.size());

    std::sort (byId.begin(), byId.end(), [] (auto* a, auto* b) { return a->id < b->id; });
    jassert (std::adjacent_find (byId.begin(), byId.end(), [] (auto* a, auto* b) { return a->id == b->id; })
             == byId.end());

    processor.addListener (this);
}

ClapParameters::~ClapParameters()
{
    processor.removeListener (this);
}

clap::Id ClapParameters::idForString (const juce::String& parameterId) noexcept
{
    std::uint32_t hash = 0;

    for (auto c : parameterId)
        hash = hash * 31u + (std::uint32_t) c;

    return hash;
}

void ClapParameters::connectToHost()
{
    hostParams = static_cast<const clap::HostParams*> (host.getExtension (&host, clap::extParams));
}

//==============================================================================
const ClapParameters::Entry* ClapParameters::find (clap::Id id) const noexcept
{
    auto it = std::lower_bound (byId.begin(), byId.end(), id, [] (auto* e, clap::Id v) { return e->id < v; });
    return it != byId.end() && (*it)->id == id ? *it : nullptr;
}

ClapParameters::Entry* ClapParameters::find (clap::Id id) noexcept
{
    return const_cast<Entry*> (std::as_const (*this).find (id));
}

double ClapParameters::toPlain (const Entry& entry, float normalised) const noexcept
{
    if (entry.steps == 0)
        return (double) normalised;

    return std::round ((double) normalised * (entry.steps - 1));
}

float ClapParameters::toNormalised (const Entry& entry, double plain) const noexcept
{
    if (entry.steps == 0)
        return (float) juce::jlimit (0.0, 1.0, plain);

    // Stepped values are integers; a host may send any double in range, so truncate like a host would.
    // Clamped before the conversion: a double beyond the int range has no int value.
    const auto step = (int) std::trunc (juce::jlimit (0.0, (double) (entry.steps - 1), plain));
    return (float) step / (float) (entry.steps - 1);
}

//==============================================================================
bool ClapParameters::getInfo (std::uint32_t index, clap::ParamInfo& info) const
{
    if (index >= entries.size())
        return false;

    const auto& entry = *entries[index];
    auto& parameter = *entry.parameter;

    info = {};
    info.id = entry.id;
    info.flags = (parameter.isAutomatable() ? clap::ParamFlags::isAutomatable : 0u)
               | (entry.steps != 0 ? clap::ParamFlags::isStepped : 0u);
    info.cookie = nullptr;
    parameter.getName ((int) clap::nameSize - 1).copyToUTF8 (info.name, clap::nameSize);
    info.module[0] = 0;
    info.minValue = 0.0;
    info.maxValue = entry.steps != 0 ? (double) (entry.steps - 1) : 1.0;
    info.defaultValue = toPlain (entry, parameter.getDefaultValue());
    return true;
}

bool ClapParameters::getValue (clap::Id id, double& value) const
{
    const auto* entry = find (id);

    if (entry == nullptr)
        return false;

    value = toPlain (*entry, entry->parameter->getValue());
    return true;
}

bool ClapParameters::valueToText (clap::Id id, double value, char* buffer, std::uint32_t capacity) const
{
    const auto* entry = find (id);

    if (entry == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    const auto text = entry->parameter->getText (toNormalised (*entry, value), (int) capacity - 1);
    text.copyToUTF8 (buffer, capacity);
    return true;
}

bool ClapParameters::textToValue (clap::Id id, const char* text, double& value) const
{
    const auto* entry = find (id);

    if (entry == nullptr || text == nullptr)
        return false;

    const auto typed = juce::String::fromUTF8 (text).trim();

    if (entry->isChoice)
    {
        const auto index = entry->parameter->getAllValueStrings().indexOf (typed, true);

        if (index < 0)
            return false;

        value = index;
        return true;
    }

    const auto normalised = entry->parameter->getValueForText (typed);

    if (! std::isfinite (normalised))
        return false;

    value = toPlain (*entry, juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

//==============================================================================
void ClapParameters::handleEvent (const clap::EventHeader& event)
{
    if (event.spaceId != clap::coreEventSpaceId || event.type != clap::EventType::paramValue
        || event.size < sizeof (clap::EventParamValue))
        return;

    const auto& change = reinterpret_cast<const clap::EventParamValue&> (event);
    auto* entry = find (change.paramId);

    // One of the plug-in's own output events, handed back by the host.
    if (entry == nullptr || change.cookie == &entry->echoMarker)
        return;

    applyHostValue (*entry, change.value);
}


void ClapParameters::applyHostValue (Entry& entry, double plain)
{
    if (! std::isfinite (plain))
        return;

    const auto normalised = toNormalised (entry, plain);
    const auto current = entry.parameter->getValue();

    if (entry.steps != 0 ? toPlain (entry, current) == toPlain (entry, normalised) : current == normalised)
        return;

    hostWriteThread.store (pthread_self());
    hostWriteIndex.store (entry.index);

    // The same notification the framework's own wrappers send: the parameter state's raw value
    // and the attachments follow through the parameter's listeners.
    entry.parameter->setValue (normalised);
    entry.parameter->sendValueChangedMessageToListeners (normalised);

    hostWriteIndex.store (-1);
}

bool ClapParameters::isOwnWrite (int index) const noexcept
{
    return (hostWriteIndex.load() == index && pthread_equal (hostWriteThread.load(), pthread_self()) != 0)
           || isHostRestore();
}

bool ClapParameters::isHostRestore() const noexcept
{
    return hostRestoring.load() && pthread_equal (hostRestoreThread.load(), pthread_self()) != 0;
}

void ClapParameters::beginHostRestore()
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        valuesBeforeRestore[i] = toPlain (*entries[i], entries[i]->parameter->getValue());

    hostRestoreThread.store (pthread_self());
    hostRestoring.store (true);
}

void ClapParameters::endHostRestore()
{
    hostRestoring.store (false);

    // The host knows what it asked to load, not what the load made of it: the values of the
    // state, a refused value kept, a looper state that could not be resumed. A host that keeps
    // its own copy reads them all again on a values rescan, which it records neither as
    // automation nor as an edit. Compared as the host reads them, so that a load which left
    // every value as it was asks for nothing. A values rescan is allowed while the plug-in is
    // active and processing; the load runs on the main thread, where the host takes it. It is
    // asked for before the load returns: a host that serves no main-thread callback would never
    // hear of a later one. A host that compares the values it reads with the copy it took before
    // the load (its defaults, when it reopens a project) may mark the project as changed: that is
    // the host's reading of the rescan, and leaving the rescan out leaves the host's copy stale.
    bool changed = false;

    for (std::size_t i = 0; i < entries.size() && ! changed; ++i)
        changed = toPlain (*entries[i], entries[i]->parameter->getValue()) != valuesBeforeRestore[i];

    if (changed && hostParams != nullptr)
        hostParams->rescan (&host, clap::ParamRescanFlags::values);
}

//==============================================================================
void ClapParameters::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float)
{
    if (! juce::isPositiveAndBelow (index, (int) entries.size()) || isOwnWrite (index))
        return;

    entries[(size_t) index]->changed.store (true);
    requestReport();
}

void ClapParameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (! juce::isPositiveAndBelow (index, (int) entries.size()) || isHostRestore())
        return;

    entries[(size_t) index]->gestureBegins.fetch_add (1);
    requestReport();
}

void ClapParameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (! juce::isPositiveAndBelow (index, (int) entries.size()) || isHostRestore())
        return;

    entries[(size_t) index]->gestureEnds.fetch_add (1);
    requestReport();
}

void ClapParameters::requestReport()
{
    // While processing, the next process call reports. Otherwise the host must be asked for a
    // flush, which may not be done from an audio thread (a solo rule can run on another
    // instance's); the host's callback on its main thread is safe from every thread.
    if (processing.load() || flushRequested.exchange (true))
        return;

    host.requestCallback (&host);
}

void ClapParameters::onMainThread()
{
    if (flushRequested.load() && hostParams != nullptr)
        hostParams->requestFlush (&host);
}

//==============================================================================
void ClapParameters::writeOutputEvents (const clap::OutputEvents* out)
{
    if (out == nullptr)
        return;

    flushRequested.store (false);

    for (auto& entry : entries)
    {
        const auto begins = entry->gestureBegins.exchange (0);
        const auto changed = entry->changed.exchange (false);
        const auto ends = entry->gestureEnds.exchange (0);

        if (begins > 0)
            report (out, *entry, clap::EventType::paramGestureBegin, 0.0f);

        if (changed && ! report (out, *entry, clap::EventType::paramValue, entry->parameter->getValue()))
            entry->changed.store (true); // the host's list is full: try again next time

        if (ends > 0)
            report (out, *entry, clap::EventType::paramGestureEnd, 0.0f);
    }
}

bool ClapParameters::report (const clap::OutputEvents* out, Entry& entry, std::uint16_t type, float normalised)
{
    if (type != clap::EventType::paramValue)
    {
        clap::EventParamGesture gesture {};
        gesture.header = { sizeof (gesture), 0, clap::coreEventSpaceId, type, 0 };
        gesture.paramId = entry.id;
        return out->tryPush (out, &gesture.header);
    }

    clap::EventParamValue value {};
    value.header = { sizeof (value), 0, clap::coreEventSpaceId, type, 0 };
    value.paramId = entry.id;
    value.cookie = &entry.echoMarker;
    value.noteId = -1;
    value.portIndex = -1;
    value.channel = -1;
    value.key = -1;
    value.value = toPlain (entry, normalised);

    return out->tryPush (out, &value.header);
}
