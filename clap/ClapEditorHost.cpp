// XWindowSystem is declared only with the X headers; it tells whether a display could be opened.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "clap/ClapEditorHost.h"

#include <cstring>

ClapEditorHost::ClapEditorHost (juce::AudioProcessor& p, const clap::Host& h)
    : processor (p), host (h)
{
}

ClapEditorHost::~ClapEditorHost()
{
    destroy();
}

void ClapEditorHost::connectToHost()
{
    hostGui = static_cast<const clap::HostGui*> (host.getExtension (&host, clap::extGui));
}

bool ClapEditorHost::isApiSupported (const char* api, bool isFloating) const
{
    return api != nullptr && std::strcmp (api, clap::windowApiX11) == 0 && ! isFloating && processor.hasEditor();
}

bool ClapEditorHost::create (const char* api, bool isFloating)
{
    if (! isApiSupported (api, isFloating) || editor != nullptr)
        return false;

    // Without a display there is nothing to embed into; refuse instead of building a window-less editor.
    auto* windowSystem = juce::XWindowSystem::getInstance();

    if (windowSystem == nullptr || ! windowSystem->isX11Available())
        return false;

    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    editor->addComponentListener (this);
    return true;
}

void ClapEditorHost::destroy()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);
    editor->setVisible (false);
    editor->removeFromDesktop();
    editor.reset(); // tells the processor that its editor is gone
}

bool ClapEditorHost::getSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = (std::uint32_t) editor->getWidth();
    height = (std::uint32_t) editor->getHeight();
    return true;
}

bool ClapEditorHost::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditorHost::getResizeHints (clap::GuiResizeHints& hints) const
{
    if (editor == nullptr)
        return false;

    hints = {};
    hints.canResizeHorizontally = hints.canResizeVertically = editor->isResizable();

    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        hints.preserveAspectRatio = true;
        hints.aspectRatioWidth = (std::uint32_t) juce::roundToInt (constrainer->getFixedAspectRatio() * 1000.0);
        hints.aspectRatioHeight = 1000;
    }

    return true;
}

bool ClapEditorHost::adjustSize (std::uint32_t& width, std::uint32_t& height) const
{
    if (! canResize())
        return false;

    juce::Rectangle<int> bounds (0, 0, (int) std::min<std::uint32_t> (width, 1u << 20),
                                 (int) std::min<std::uint32_t> (height, 1u << 20));

    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds (bounds, editor->getBounds(), { 0, 0, 1 << 20, 1 << 20 }, false, false, true, true);

    width = (std::uint32_t) bounds.getWidth();
    height = (std::uint32_t) bounds.getHeight();
    return true;
}

bool ClapEditorHost::setSize (std::uint32_t width, std::uint32_t height)
{
    if (editor == nullptr)
        return false;

    if (! editor->isResizable())
        return width == (std::uint32_t) editor->getWidth() && height == (std::uint32_t) editor->getHeight();

    const juce::ScopedValueSetter<bool> resizing (hostIsResizing, true);
    editor->setSize ((int) width, (int) height);
    return true;
}

bool ClapEditorHost::setParent (const clap::Window& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, clap::windowApiX11) != 0 || window.x11 == 0)
        return false;

    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    editor->setVisible (true);
    return editor->getPeer() != nullptr;
}

bool ClapEditorHost::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditorHost::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}

void ClapEditorHost::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || hostIsResizing || hostGui == nullptr || hostGui->requestResize == nullptr)
        return;

    hostGui->requestResize (&host, (std::uint32_t) component.getWidth(), (std::uint32_t) component.getHeight());
}
