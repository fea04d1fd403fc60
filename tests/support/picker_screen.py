"""The settings window's picker as seen on screen: its colours, and where its parts are in raw 8-bit RGB
grabbed from the screen (Desktop.grab)."""

ORANGE = (233, 162, 59)  # the main button
CT_BLUE = (93, 143, 240)  # the mark of the chosen pro in the picker's list
FIELD = (15, 20, 28)  # the search field, the widest field of the picker


def rows(raw, width):
    """RGB rows of raw 8-bit RGB pixels."""
    return [[tuple(raw[i:i + 3]) for i in range(r, r + width * 3, 3)] for r in range(0, len(raw), width * 3)]


def like(px, colour):
    return all(abs(a - b) <= 6 for a, b in zip(px, colour))


def find_button(raw, crop, colour, min_width=150):
    """Centre of the widest run of `colour` in the crop (absolute coordinates), or None."""
    best = None
    for r, row in enumerate(rows(raw, crop[2])):
        run = 0
        for c, px in enumerate(row + [None]):
            if px is not None and like(px, colour):
                run += 1
                continue
            if run >= min_width and (best is None or run > best[0]):
                best = (run, crop[0] + c - run // 2, crop[1] + r)
            run = 0
    return (best[1], best[2]) if best else None


def find_mark(raw, crop, colour=CT_BLUE, width=3, min_height=15):
    """Top left of a bar exactly `width` pixels wide and at least `min_height` tall in `colour` (the
    picker's mark of the chosen pro; focus outlines are narrower, buttons wider), or None."""
    marked = [[like(px, colour) for px in row] for row in rows(raw, crop[2])]
    for c in range(1, crop[2] - width):
        height = 0
        for r, row in enumerate(marked):
            bar = all(row[c:c + width]) and not row[c - 1] and not row[c + width]
            height = height + 1 if bar else 0
            if height == min_height:
                return (crop[0] + c, crop[1] + r - height + 1)
    return None
