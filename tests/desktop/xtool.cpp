// What the desktop tests need of the X server beyond xdotool and xwininfo: closing a window as a
// window manager does (the WM_DELETE_WINDOW message, so that the program's own close path runs
// rather than a kill), a picture of a window, and a picture on the clipboard.
//   zabrel-xtool close <window>        asks the window to close, as the title bar's cross does
//   zabrel-xtool shot <window> <png>   writes what the window shows to a PNG file
//   zabrel-xtool clip <png>            offers the picture on the clipboard as image/png; prints
//                                      "ready" once it owns the clipboard, runs until killed
//   zabrel-xtool drop <window> <x> <y> <file>...
//                                      drags the files as a file manager does (the XDND protocol,
//                                      text/uri-list) and drops them at x, y of the window; status 0
//                                      when the window took the drop
// <window> is a window id as xdotool prints it (decimal, or hex with 0x).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "zabrel-xtool: %s\n", message.c_str());
    return 2;
}

Window window_of(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, window, False, NoEventMask, &event)) return fail("the message was not sent");
    XSync(display, False);
    return 0;
}

// The channel of a pixel: the visual's mask says where its bits lie.
unsigned channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long bits = mask >> shift;
    return static_cast<unsigned>(((pixel >> shift) & bits) * 255 / bits);
}

int shot(Display* display, Window window, const char* file) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return fail("no such window");
    if (attributes.map_state != IsViewable) return fail("the window is not shown");
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return fail("the window's picture could not be read");
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            guchar* out = pixels + y * stride + x * 3;
            out[0] = static_cast<guchar>(channel(pixel, image->red_mask));
            out[1] = static_cast<guchar>(channel(pixel, image->green_mask));
            out[2] = static_cast<guchar>(channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(picture, file, "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) {
        const std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        return fail("cannot write " + std::string(file) + ": " + why);
    }
    return 0;
}

// Answers a program that asks for a selection we own: the list of forms (TARGETS), or the bytes
// in the one form offered.
void offer(Display* display, const XSelectionRequestEvent& request, Atom type, std::string_view bytes) {
    const Atom targets = XInternAtom(display, "TARGETS", False);
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    answer.property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
        const Atom offered[] = {targets, type};
        XChangeProperty(display, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (request.target == type) {
        XChangeProperty(display, request.requestor, answer.property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    } else {
        answer.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(display);
}

// Answers every program that asks for the clipboard: the list of forms, or the PNG bytes.
int clip(Display* display, const char* file) {
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file, &bytes, &size, nullptr)) return fail(std::string("cannot read ") + file);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom png = XInternAtom(display, "image/png", False);
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, owner, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != owner) return fail("the clipboard was not taken");
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear) return 0;
        if (event.type != SelectionRequest) continue;
        offer(display, event.xselectionrequest, png, std::string_view(bytes, size));
    }
}

// ---- A drag from a file manager ----

struct Dnd {
    Display* display;
    Window source, target;
    Atom selection, uri_list;
    std::string uris;
};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void send_dnd(const Dnd& dnd, const char* message, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = dnd.target;
    event.xclient.message_type = atom(dnd.display, message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(dnd.source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(dnd.display, dnd.target, False, NoEventMask, &event);
    XFlush(dnd.display);
}

// Serves the drag until the target sends `message` (its event is kept in `out`) or `ms` pass.
bool wait_for_message(const Dnd& dnd, const char* message, int ms, XClientMessageEvent& out) {
    const Atom wanted = atom(dnd.display, message);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (XPending(dnd.display)) {
            XEvent event;
            XNextEvent(dnd.display, &event);
            if (event.type == SelectionRequest) offer(dnd.display, event.xselectionrequest, dnd.uri_list, dnd.uris);
            if (event.type == ClientMessage && event.xclient.message_type == wanted) {
                out = event.xclient;
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int fd = ConnectionNumber(dnd.display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
}

int drop(Display* display, Window target, int x, int y, const std::vector<std::string>& files) {
    Dnd dnd{display, XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0), target,
            atom(display, "XdndSelection"), atom(display, "text/uri-list"), ""};
    for (const auto& file : files) {
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        if (!uri) return fail("not an absolute path: " + file);
        dnd.uris += std::string(uri) + "\r\n";
        g_free(uri);
    }
    XSetSelectionOwner(display, dnd.selection, dnd.source, CurrentTime);
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display, target, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, root_x, root_y);
    const long version = 5;
    send_dnd(dnd, "XdndEnter", version << 24, static_cast<long>(dnd.uri_list), 0, 0);
    // The pointer moves over the place as a hand does, answered step by step, until the page has
    // read what is dragged and accepts it where it is.
    const long copy = static_cast<long>(atom(display, "XdndActionCopy"));
    int accepted_in_a_row = 0;
    for (int step = 0; step < 100 && accepted_in_a_row < 5; ++step) {
        send_dnd(dnd, "XdndPosition", 0, (static_cast<long>(root_x + step % 3) << 16) | (root_y + step % 2), CurrentTime,
                 copy);
        XClientMessageEvent status{};
        const bool accepted = wait_for_message(dnd, "XdndStatus", 1000, status) && (status.data.l[1] & 1);
        accepted_in_a_row = accepted ? accepted_in_a_row + 1 : 0;
    }
    if (accepted_in_a_row < 5) {
        send_dnd(dnd, "XdndLeave", 0, 0, 0, 0);
        return fail("the window did not accept the drop");
    }
    send_dnd(dnd, "XdndDrop", 0, CurrentTime, 0, 0);
    XClientMessageEvent finished{};
    if (!wait_for_message(dnd, "XdndFinished", 10000, finished)) return fail("the drop was not finished");
    if (!(finished.data.l[1] & 1)) return fail("the window refused the drop");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("no display");
    int status = 0;
    if (command == "close" && argc == 3)
        status = close_window(display, window_of(argv[2]));
    else if (command == "shot" && argc == 4)
        status = shot(display, window_of(argv[2]), argv[3]);
    else if (command == "clip" && argc == 3)
        status = clip(display, argv[2]);
    else if (command == "drop" && argc >= 6)
        status = drop(display, window_of(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                      std::vector<std::string>(argv + 5, argv + argc));
    else
        status = fail("usage: zabrel-xtool close <window> | shot <window> <png> | clip <png> | drop <window> <x> <y> <file>...");
    XCloseDisplay(display);
    return status;
}
