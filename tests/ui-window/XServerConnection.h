#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The test's own connection to the X server, kept apart from the framework's: it creates the
// window-manager atoms that a bare server lacks, and reads window contents back from the server.
// Kept free of X11 headers, whose macros clash with the framework's names.
class XServerConnection
{
public:
    XServerConnection();
    ~XServerConnection();

    bool isOpen() const noexcept { return display != nullptr; }

    // Interns the atoms the framework looks up without creating them, so that a server without a
    // window manager does not reject its first window with BadAtom. The connection must stay open
    // while the framework runs: the server drops atoms when its last client leaves.
    void internWindowManagerAtoms();

    // 0xRRGGBB pixels of a window's area, row by row; empty if the server refuses.
    std::vector<std::uint32_t> grab (unsigned long window, int x, int y, int width, int height);

private:
    void* display = nullptr;
};
