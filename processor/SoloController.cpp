#include "processor/SoloController.h"

#include "pedal/HardwareOutput.h"
#include "processor/LooperController.h"
#include "processor/LooperNumberController.h"
#include "processor/SoloMuteProcessor.h"

SoloController::SoloController() = default;

SoloController::~SoloController()
{
    postedWorkGuard.invalidate();
}

void SoloController::addLooper (juce::AudioProcessorValueTreeState& parameters, LooperController* controller)
{
    const juce::ScopedLock sl (lock);
    if (find (parameters) == nullptr)
        loopers.push_back ({ &parameters.processor,
                             dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (SoloMuteProcessor::soloParamID)),
                             parameters.getParameter (LooperNumberController::paramID),
                             controller });
    updateAnySolo();
}

void SoloController::removeLooper (juce::AudioProcessorValueTreeState& parameters)
{
    const juce::ScopedLock sl (lock);
    const auto* processor = &parameters.processor;
    loopers.erase (std::remove_if (loopers.begin(), loopers.end(), [processor] (const Entry& e) { return e.processor == processor; }),
                   loopers.end());
    updateAnySolo();
}

void SoloController::updateAnySolo()
{
    bool any = false;
    for (const auto& entry : loopers)
        any = any || isSoloed (entry);
    anySolo.store (any);
}

void SoloController::setNonExclusive() noexcept
{
    if (! busy)
        nonExclusive = true;
}

void SoloController::clearNonExclusive() noexcept
{
    if (! busy)
        nonExclusive = false;
}

int SoloController::numberOf (const Entry& entry) noexcept
{
    return entry.number != nullptr ? juce::roundToInt (entry.number->convertFrom0to1 (entry.number->getValue())) : 0;
}

bool SoloController::isSoloed (const Entry& entry) noexcept
{
    return entry.solo != nullptr && entry.solo->get();
}

void SoloController::setSolo (const Entry& entry, bool solo)
{
    if (entry.solo != nullptr)
        entry.solo->setValueNotifyingHost (solo ? 1.0f : 0.0f);
}

const SoloController::Entry* SoloController::find (const juce::AudioProcessorValueTreeState& parameters) const noexcept
{
    for (const auto& entry : loopers)
        if (entry.processor == &parameters.processor)
            return &entry;
    return nullptr;
}

void SoloController::applyExclusiveSolo (juce::AudioProcessorValueTreeState& parameters, bool solo, bool exclusive)
{
    // The changes made below raise the other loopers' own solo callbacks, which end here.
    if (busy)
        return;

    const juce::ScopedValueSetter<bool> spreading (busy, true);
    const auto* own = find (parameters);
    const int number = own != nullptr ? numberOf (*own) : 0;
    const bool onlyOwnNumber = nonExclusive || ! exclusive;

    // By index: an action performed on another looper must not invalidate the walk, and a
    // looper that left meanwhile is simply not visited.
    for (size_t i = 0; i < loopers.size(); ++i)
    {
        const auto entry = loopers[i];
        if (entry.processor == &parameters.processor)
            continue;

        if (number != 0 && numberOf (entry) == number)
            setSolo (entry, solo);
        else if (! onlyOwnNumber && entry.controller != nullptr)
            unsoloOther (entry);
    }

    nonExclusive = false;
    juce::MessageManager::callAsync (postedWorkGuard.wrap ([this] { updateAnySolo(); }));
}

void SoloController::unsoloOther (const Entry& entry)
{
    auto& controller = *entry.controller;
    if (controller.isActionEnabled (ActionID::NonExclusiveUnsolo) || ! isSoloed (entry))
    {
        controller.performAction (ActionID::NonExclusiveUnsolo, ActionSource::LooperNumberAction);
        return;
    }

    // A looper that records refuses the action, but an exclusive solo leaves no other number
    // soloed, or an overdubbing looper would stay audible beside the new solo. Un-soloing
    // changes only what is heard, never what is recorded; the pedal is told as the action
    // would have told it.
    setSolo (entry, false);
    controller.getHardwareOutput().sendSoloState (controller, -1);
}

void SoloController::adoptSoloState (juce::AudioProcessorValueTreeState& parameters, int looperNumber)
{
    if (looperNumber == 0)
        return;

    const Entry* mate = nullptr;
    for (const auto& entry : loopers)
        if (entry.processor != &parameters.processor && numberOf (entry) == looperNumber)
        {
            mate = &entry;
            break;
        }

    const auto* own = find (parameters);
    if (mate == nullptr || own == nullptr)
        return;

    // A real change runs the spreading for the asking looper through its solo callback.
    setSolo (*own, isSoloed (*mate));
}
