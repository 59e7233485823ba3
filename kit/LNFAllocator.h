#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace kit
{
/**
    Keeps one instance of each look-and-feel type for the whole process. Hold it through a
    juce::SharedResourcePointer: the first holder creates the store, and when the last one
    lets go the store puts the framework's default look and feel back on every desktop
    component before it deletes the instances. Message thread only.
*/
class LNFAllocator
{
public:
    LNFAllocator() = default;

    ~LNFAllocator()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* comp = desktop.getComponent (i))
                comp->sendLookAndFeelChange();
    }

    /** The process's instance of LookAndFeelType, made on the first request. */
    template <typename LookAndFeelType>
    LookAndFeelType* getLookAndFeel()
    {
        static_assert (std::is_base_of_v<juce::LookAndFeel, LookAndFeelType>);
        auto& slot = lookAndFeels[std::type_index (typeid (LookAndFeelType))];
        if (slot == nullptr)
            slot = std::make_unique<LookAndFeelType>();
        return static_cast<LookAndFeelType*> (slot.get());
    }

    template <typename LookAndFeelType>
    bool containsLookAndFeelType() const
    {
        return lookAndFeels.count (std::type_index (typeid (LookAndFeelType))) > 0;
    }

private:
    std::unordered_map<std::type_index, std::unique_ptr<juce::LookAndFeel>> lookAndFeels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LNFAllocator)
};
} // namespace kit
