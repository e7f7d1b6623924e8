/*
 * Watches an X display from a background thread with its own xcb connection. The constructor
 * starts Run and waits until Run has subscribed to the root window's substructure events. Run then
 * polls every 50 ms, records the title of each newly mapped top-level window, and saves the first
 * one as PNG once it has been mapped for kPaintDelay. Stop sets the stop flag, joins the thread
 * and returns m_seen, which only that thread writes before the join; WindowSeen can be read
 * meanwhile through its atomic.
 */
#include "sandbox/WindowWatch.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "sandbox/Png.h"

namespace tovalis {
namespace {

using Clock = std::chrono::steady_clock;
// A window is saved this long after it was mapped, so that it has been drawn.
constexpr auto kPaintDelay = std::chrono::milliseconds(800);

// Owns an xcb reply, which must be released with free; a null reply holds nothing.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// only_if_exists is 0, so the atom is created when absent; a failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0,
                            static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A text property of `window` (at most 4 KiB), or "" when it has none.
std::string Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                     xcb_atom_t type) {
    // Asks for at most 1024 32-bit units (4096 bytes) from offset 0. Any format other than 8-bit
    // data is treated as no text.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->format != 8)
        return {};
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0)
        return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(length));
    // Cut at 4 KiB: not in the middle of a character.
    return reply->bytes_after > 0 ? WithoutCutCharacter(std::move(text)) : text;
}

// Each byte is taken as a Latin-1 code point. Bytes below 0x80 are copied as they are; the rest
// become two bytes, so 0xE9 becomes 0xC3 0xA9.
std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

struct Atoms {
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
};

// The UTF-8 property is tried only when both atoms were interned. An empty result, missing or not,
// falls back to WM_NAME.
std::string Title(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t window) {
    std::string title;
    if (atoms.netWmName != XCB_ATOM_NONE && atoms.utf8 != XCB_ATOM_NONE)
        title = Property(connection, window, atoms.netWmName, atoms.utf8);
    if (title.empty())
        title = Latin1ToUtf8(Property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    return title;
}

// Saves `window` as PNG; false when it cannot be read (no longer shown, unusual pixel format).
bool SaveWindow(xcb_connection_t* connection, xcb_window_t window, const std::string& path) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
        &std::free);
    // A window that is gone or has zero size is given up before any image request.
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return false;
    // The plane mask ~0u asks for all planes. Only depths 24 and 32 are accepted below.
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          geometry->width, geometry->height, ~0u),
                            nullptr),
        &std::free);
    if (!image || (image->depth != 24 && image->depth != 32))
        return false;
    const std::size_t pixels = static_cast<std::size_t>(geometry->width) * geometry->height;
    const int length = xcb_get_image_data_length(image.get());
    // 32 bits a pixel, rows without padding: the only layout a 24-bit virtual screen gives.
    if (length < 0 || static_cast<std::size_t>(length) != pixels * 4)
        return false;
    // The server's image byte order decides where the colour bytes sit in each 32-bit pixel. LSB
    // first yields bytes 2, 1, 0 as RGB; MSB first skips byte 0 and takes bytes 1, 2, 3.
    const bool lsbFirst = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const auto* data = xcb_get_image_data(image.get());
    std::string rgb;
    rgb.reserve(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto* p = data + 4 * i;
        if (lsbFirst) {
            rgb.push_back(static_cast<char>(p[2]));
            rgb.push_back(static_cast<char>(p[1]));
            rgb.push_back(static_cast<char>(p[0]));
        } else {
            rgb.push_back(static_cast<char>(p[1]));
            rgb.push_back(static_cast<char>(p[2]));
            rgb.push_back(static_cast<char>(p[3]));
        }
    }
    const std::string png = EncodePng(geometry->width, geometry->height, rgb);
    if (png.empty())
        return false;
    // A failed open or write leaves the stream failed, which flush's result then reports.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

// For example, text ending in 0xE2 0x82 (two bytes of a three-byte character) loses both bytes.
// The scan skips 0x82 as a continuation byte, finds 0xE2 at back 2, and sees that it needs 3.
// Complete characters, ASCII and invalid lead bytes (counted as 1) are kept, and so is text whose
// last four bytes are all continuations.
std::string WithoutCutCharacter(std::string text) {
    // The last lead byte among the last four, and how many bytes its character needs.
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xc0) == 0x80)
            continue;
        const std::size_t needs = byte < 0x80             ? 1
                                  : (byte & 0xe0) == 0xc0 ? 2
                                  : (byte & 0xf0) == 0xe0 ? 3
                                  : (byte & 0xf8) == 0xf0 ? 4
                                                          : 1;
        if (needs > back)
            text.resize(text.size() - back);
        break;
    }
    return text;
}

WindowWatch::WindowWatch(std::string display, std::string screenshotPath)
    : m_display(std::move(display)), m_screenshotPath(std::move(screenshotPath)) {
    // The thread starts only after both strings are moved in, because Run reads them. Run sets
    // m_ready on its failure path and on its success path, so the wait below ends either way.
    m_thread = std::thread([this] { Run(); });
    // Windows mapped before the watch is set up would be missed: wait for it.
    while (!m_ready.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

WindowWatch::~WindowWatch() {
    Stop();
}

// A second call, such as the destructor's after an explicit Stop, finds the thread already joined
// and returns m_seen again.
WindowsSeen WindowWatch::Stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_seen;
}

void WindowWatch::Run() {
    // On failure m_seen.connected stays false, so Stop reports nothing seen.
    xcb_connection_t* connection = xcb_connect(m_display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        m_ready = true;
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked request makes a refused subscription visible: connected stays false and the loop
    // never runs.
    Reply<xcb_generic_error_t> failed(
        xcb_request_check(connection, xcb_change_window_attributes_checked(
                                          connection, root, XCB_CW_EVENT_MASK, &mask)),
        &std::free);
    const Atoms atoms{Atom(connection, "_NET_WM_NAME"), Atom(connection, "UTF8_STRING")};
    m_seen.connected = !failed;
    m_ready = true;

    struct Mapped {
        xcb_window_t window;
        Clock::time_point when;
    };
    std::vector<Mapped> mapped;
    // With no path the shot counts as already taken, so nothing is saved.
    bool shotTaken = m_screenshotPath.empty();
    bool firstShown = false;
    auto trySave = [&] {
        if (!shotTaken && firstShown) {
            m_seen.screenshotSaved =
                SaveWindow(connection, mapped.front().window, m_screenshotPath);
            shotTaken = true;
        }
    };
    const auto handle = [&](xcb_generic_event_t* event) {
        // The top bit marks events sent with SendEvent; masking it handles them like the server's
        // own.
        const auto type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            // Only the root's direct children, the top-level windows, are kept. Override-redirect
            // windows such as menus and tooltips are skipped.
            if (map->event == root && !map->override_redirect) {
                // A window mapped again keeps its single entry, so titles stays one per window and
                // aligned with mapped.
                const bool known = [&] {
                    for (const auto& m : mapped)
                        if (m.window == map->window)
                            return true;
                    return false;
                }();
                if (!known) {
                    mapped.push_back({map->window, Clock::now()});
                    m_seen.titles.push_back(Title(connection, atoms, map->window));
                    if (mapped.size() == 1) {
                        firstShown = true;
                        m_windowSeen = true;
                    }
                }
            }
        } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            const xcb_window_t window =
                type == XCB_UNMAP_NOTIFY
                    ? reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window
                    : reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
            // A remap of the first window is "known" and does not set firstShown again. Once it is
            // unmapped or destroyed before its shot, no screenshot is taken.
            if (!mapped.empty() && mapped.front().window == window)
                firstShown = false;
        }
        std::free(event);
    };
    while (m_seen.connected && !m_stop.load()) {
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        // The 50 ms timeout bounds how long a stop waits, and lets the paint delay be checked when
        // no events arrive.
        poll(&fd, 1, 50);
        if (xcb_connection_has_error(connection))
            break;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            handle(event);
        // trySave sets shotTaken even when SaveWindow fails, so each run tries the screenshot at
        // most once.
        if (!shotTaken && firstShown && Clock::now() - mapped.front().when >= kPaintDelay)
            trySave();
        // A title set after mapping is taken up while the window is still there.
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            // titles[i] belongs to mapped[i], because the two are pushed together in handle.
            if (m_seen.titles[i].empty())
                m_seen.titles[i] = Title(connection, atoms, mapped[i].window);
        }
    }
    // Every event the display sent before the stop is taken up: a round trip puts them all in
    // the queue.
    if (m_seen.connected && !xcb_connection_has_error(connection)) {
        // Only the round trip matters here; the focus reply itself is freed unread.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            handle(event);
    }
    // At stop, a first window that is still shown is saved without waiting out kPaintDelay.
    if (m_seen.connected)
        trySave();
    xcb_disconnect(connection);
}

}  // namespace tovalis
