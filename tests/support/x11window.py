"""Top-level X windows for the desktop tests and benchmarks, through libX11 (ctypes):
find a window by title and class, read what it shows, ask it to close the way a window
manager's close button does."""
import ctypes
import struct
import time
import zlib

_x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p,
                            ctypes.c_void_p, ctypes.c_void_p]
_x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
_x11.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
_x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                       ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                       ctypes.c_void_p, ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]

_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.argtypes = [_ErrorHandler]
_x11.XSetErrorHandler.restype = ctypes.c_void_p


# Windows come and go while they are looked at (a starting program, a closing dialog):
# a request about a window that is gone fails quietly instead of ending the process.
@_ErrorHandler
def _ignore_error(display, event):
    return 0


_x11.XSetErrorHandler(_ignore_error)

_IS_VIEWABLE = 2
_Z_PIXMAP = 2
_CLIENT_MESSAGE = 33


class _ClassHint(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("klass", ctypes.c_void_p)]


class _Attributes(ctypes.Structure):  # XWindowAttributes
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):  # the leading fields of XImage
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Display:
    def __init__(self):
        self._display = _x11.XOpenDisplay(None)
        if not self._display:
            raise RuntimeError("no X display")
        self._root = _x11.XDefaultRootWindow(self._display)

    def close(self):
        _x11.XCloseDisplay(self._display)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x11.XQueryTree(self._display, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            _x11.XFree(children)
        return found

    def _title_and_class(self, window):
        def taken(pointer):  # the text Xlib allocated, freed
            if not pointer:
                return ""
            text = ctypes.string_at(pointer).decode("utf-8", "replace")
            _x11.XFree(pointer)
            return text

        name = ctypes.c_void_p()
        title = None
        if _x11.XFetchName(self._display, window, ctypes.byref(name)) and name.value:
            title = taken(name.value)
        hint = _ClassHint()
        klass = None
        if _x11.XGetClassHint(self._display, window, ctypes.byref(hint)):
            klass = taken(hint.name), taken(hint.klass)
        return title, klass

    def find(self, title, klass):
        """The first window (depth first from the root) with this title and class pair."""
        pending = [self._root]
        while pending:
            window = pending.pop(0)
            if (window != self._root and self._title_and_class(window) == (title, klass)):
                return window
            pending.extend(self._children(window))
        return None

    def viewable(self, window):
        attributes = _Attributes()
        _x11.XGetWindowAttributes(self._display, window, ctypes.byref(attributes))
        return attributes.map_state == _IS_VIEWABLE

    def _size(self, drawable):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height = ctypes.c_uint(), ctypes.c_uint()
        border, depth = ctypes.c_uint(), ctypes.c_uint()
        _x11.XGetGeometry(self._display, drawable, ctypes.byref(root), ctypes.byref(x),
                          ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                          ctypes.byref(border), ctypes.byref(depth))
        return width.value, height.value

    def origin(self, window):
        """(x, y) of the window's top left corner on the screen."""
        left, top, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        _x11.XTranslateCoordinates(self._display, window, self._root, 0, 0, ctypes.byref(left),
                                   ctypes.byref(top), ctypes.byref(child))
        return left.value, top.value

    def grab_pixels(self, window):
        """(width, height, bytes) of the window's part of the screen as 32-bit pixels (B, G,
        R, unused; rows packed), read from the root window: X refuses to read a window that
        reaches past the screen's edge."""
        width, height = self._size(window)
        screen_width, screen_height = self._size(self._root)
        left, top = self.origin(window)
        x0, y0 = max(left, 0), max(top, 0)
        x1 = min(left + width, screen_width)
        y1 = min(top + height, screen_height)
        if x1 <= x0 or y1 <= y0:
            raise RuntimeError("the window is off the screen")
        pointer = _x11.XGetImage(self._display, self._root, x0, y0, x1 - x0, y1 - y0,
                                 (1 << 64) - 1, _Z_PIXMAP)
        if not pointer:
            raise RuntimeError("the window shows nothing")
        image = _Image.from_address(pointer)
        if image.bits_per_pixel != 32:
            raise RuntimeError(f"{image.bits_per_pixel} bits per pixel are not handled")
        stride, row_bytes = image.bytes_per_line, image.width * 4
        data = ctypes.string_at(image.data, stride * image.height)
        if stride != row_bytes:
            data = b"".join(data[r * stride: r * stride + row_bytes] for r in range(image.height))
        # The image's own memory is left to the process's end: these are short-lived tools.
        return image.width, image.height, data

    def grab(self, window):
        """(width, height, rows of RGB bytes) of what the window shows."""
        width, height, data = self.grab_pixels(window)
        rows = []
        for row in range(height):
            line = data[row * width * 4: (row + 1) * width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        return width, height, rows

    def ask_to_close(self, window):
        """A WM_DELETE_WINDOW client message, as a window manager sends it."""
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = _x11.XInternAtom(self._display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _x11.XInternAtom(self._display, b"WM_DELETE_WINDOW", 0)
        if not _x11.XSendEvent(self._display, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("the event was not sent")
        _x11.XFlush(self._display)


def _has_pixel(pixels, colour):
    """Whether a whole pixel (B, G, R, pad) has this colour: a match across two pixels' bytes
    would not be the colour."""
    at = pixels.find(colour)
    while at != -1 and at % 4 != 0:
        at = pixels.find(colour, at + 1)
    return at != -1


def first_frames(display, title, klass, painted_colour, background, seconds, clock):
    """Watches a starting program's window: (the time it was first viewable, the time a picture
    of it first held a pixel of `painted_colour`, how many pictures before that were not the
    plain `background`). Colours are B, G, R bytes; None when the window never showed."""
    deadline = clock() + seconds
    window = None
    mapped = None
    foreign = 0
    while clock() < deadline:
        window = window or display.find(title, klass)
        if window is not None and display.viewable(window):
            mapped = mapped or clock()
            try:
                _, _, pixels = display.grab_pixels(window)
            except RuntimeError:
                continue
            if _has_pixel(pixels, painted_colour):
                return mapped, clock(), foreign
            middle = len(pixels) // 8 * 4
            if pixels[middle:middle + 3] != background:
                foreign += 1
        else:
            time.sleep(0.002)
    return None


def png(width, height, rows):
    """PNG file bytes for rows of RGB bytes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))
