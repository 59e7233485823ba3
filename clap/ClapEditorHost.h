#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "clap/ClapExtensions.h"

/**
    The processor's editor inside the host's X11 window (the gui extension, embedded only).

    Sizes come from the editor and its constrainer: adjustSize gives the nearest size the editor
    can take, and setSize takes only such a size (a host's size beyond the editor's limits or
    off its aspect ratio is refused, not applied). When the editor resizes itself the host is
    asked to follow. Main thread only.
*/
class ClapEditorHost final : private juce::ComponentListener
{
public:
    ClapEditorHost (juce::AudioProcessor& processor, const clap::Host& host);
    ~ClapEditorHost() override;

    void connectToHost();

    bool isApiSupported (const char* api, bool isFloating) const;
    bool create (const char* api, bool isFloating);
    void destroy();
    bool getSize (std::uint32_t& width, std::uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap::GuiResizeHints& hints) const;
    bool adjustSize (std::uint32_t& width, std::uint32_t& height) const;
    bool setSize (std::uint32_t width, std::uint32_t height);
    bool setParent (const clap::Window& window);
    bool show();
    bool hide();

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    /** The size within the editor's limits and aspect ratio nearest to the one asked for. */
    juce::Point<int> closestSize (std::uint32_t width, std::uint32_t height) const;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    const clap::Host& host;
    const clap::HostGui* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool hostIsResizing = false;

    JUCE_DECLARE_NON_COPYABLE (ClapEditorHost)
};
