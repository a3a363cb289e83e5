"""Synthetic input on an X display through the XTEST extension, for the native-window checks.

    python3 x11input.py click <x> <y>          press and release the first button at a point
    python3 x11input.py chord <chord>...      type chords such as Control+1, Control+Shift+r

The display is $DISPLAY. Each chord presses its keys in order and releases them in reverse.
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

# Key names of the chords as X keysym names.
KEYSYMS = {
    "Control": "Control_L",
    "Shift": "Shift_L",
    "Alt": "Alt_L",
    "=": "equal",
    "-": "minus",
    "`": "grave",
    "Tab": "Tab",
    "Escape": "Escape",
}


def keycode(display, name):
    sym = x11.XStringToKeysym(KEYSYMS.get(name, name).encode())
    if sym == 0:
        raise SystemExit(f"no keysym for {name!r}")
    code = x11.XKeysymToKeycode(display, sym)
    if code == 0:
        raise SystemExit(f"no keycode for {name!r}")
    return code


def chord(display, text):
    # "Control+=" splits as ["Control", "="]; "Control++" is not used here.
    names = text.split("+")
    codes = [keycode(display, n) for n in names]
    for c in codes:
        xtst.XTestFakeKeyEvent(display, c, 1, 0)
        x11.XFlush(display)
        time.sleep(0.02)
    for c in reversed(codes):
        xtst.XTestFakeKeyEvent(display, c, 0, 0)
        x11.XFlush(display)
        time.sleep(0.02)


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display")
    try:
        if sys.argv[1] == "click":
            x, y = int(sys.argv[2]), int(sys.argv[3])
            xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
            x11.XFlush(display)
            time.sleep(0.05)
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
            x11.XFlush(display)
        elif sys.argv[1] == "chord":
            for text in sys.argv[2:]:
                chord(display, text)
                time.sleep(0.15)
        else:
            raise SystemExit(__doc__)
    finally:
        x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
