"""Frames put on screen by an X window, counted from outside with the X Damage extension.

    counter = FrameCounter(display, xid)   # starts counting at once, in a thread of its own
    counter.frames()                       # window-sized frames presented so far
    counter.close()

Every drawing request on the window reports the rectangle it touched; a frame is a window's worth of
pixels, so tiled presents and partial repaints count for the share of the window they cover.
"""
import ctypes
import select
import threading

REPORT_RAW_RECTANGLES = 0


class _Event(ctypes.Structure):
    # XDamageNotifyEvent, padded to the size of an XEvent.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", ctypes.c_short * 4), ("geometry", ctypes.c_short * 4), ("pad", ctypes.c_long * 14)]


class FrameCounter:
    def __init__(self, display, xid):
        self._x = ctypes.CDLL("libX11.so.6")
        self._damage = ctypes.CDLL("libXdamage.so.1")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XPending.argtypes = [ctypes.c_void_p]
        self._x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        self._damage.XDamageCreate.restype = ctypes.c_ulong
        self._damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self._dpy = self._x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")
        base, error = ctypes.c_int(), ctypes.c_int()
        if not self._damage.XDamageQueryExtension(self._dpy, ctypes.byref(base), ctypes.byref(error)):
            raise RuntimeError("the X server has no Damage extension")
        self._notify = base.value
        self._handle = self._damage.XDamageCreate(self._dpy, int(xid, 0) if isinstance(xid, str) else xid,
                                                  REPORT_RAW_RECTANGLES)
        self._x.XFlush(self._dpy)
        self._pixels = 0
        self._window = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        fd = self._x.XConnectionNumber(self._dpy)
        event = _Event()
        while not self._stop.is_set():
            if not self._x.XPending(self._dpy):
                select.select([fd], [], [], 0.1)
                continue
            self._x.XNextEvent(self._dpy, ctypes.byref(event))
            if event.type != self._notify:
                continue
            w, h = event.area[2] & 0xFFFF, event.area[3] & 0xFFFF
            with self._lock:
                self._pixels += w * h
                self._window = (event.geometry[2] & 0xFFFF) * (event.geometry[3] & 0xFFFF)

    def frames(self):
        with self._lock:
            return self._pixels / self._window if self._window else 0.0

    def close(self):
        self._stop.set()
        self._thread.join()
        self._x.XCloseDisplay(self._dpy)
