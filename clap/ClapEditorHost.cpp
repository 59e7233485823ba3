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

    const auto size = closestSize (width, height);
    width = (std::uint32_t) size.x;
    height = (std::uint32_t) size.y;
    return true;
}

juce::Point<int> ClapEditorHost::closestSize (std::uint32_t width, std::uint32_t height) const
{
    // Far beyond any limit, and small enough that the constrainer's arithmetic stays in range.
    constexpr std::uint32_t largest = 1u << 20;
    juce::Rectangle<int> bounds (0, 0, (int) std::min (width, largest), (int) std::min (height, largest));

    if (auto* constrainer = editor->getConstrainer())
    {
        // Fitting the aspect ratio rounds one side; a second pass may round the other back.
        // Repeated until it holds still, so that a size this returns is one it returns again,
        // and so one that setSize takes.
        for (int pass = 0; pass < 4; ++pass)
        {
            const auto before = bounds;
            constrainer->checkBounds (bounds, editor->getBounds(), { 0, 0, (int) largest, (int) largest }, false, false, true, true);

            if (bounds == before)
                break;
        }
    }

    return { bounds.getWidth(), bounds.getHeight() };
}

bool ClapEditorHost::setSize (std::uint32_t width, std::uint32_t height)
{
    if (editor == nullptr)
        return false;

    const bool isCurrent = width == (std::uint32_t) editor->getWidth() && height == (std::uint32_t) editor->getHeight();

    if (isCurrent || ! editor->isResizable())
        return isCurrent;

    // Only a size the editor can take, the one adjustSize gives for it; anything else is
    // refused and leaves the editor as it is (the host asks adjustSize first).
    if (closestSize (width, height) != juce::Point<int> ((int) width, (int) height))
        return false;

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
