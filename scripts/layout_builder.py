"""Building blocks of the program's layouts: grid units, cells, placed widgets
and the common tool form. Used by scripts/make_layouts.py and by each tool's
layout source (tools/<tool>/<tool>_layout.py)."""


def units(fraction):
    """A grid line in 1/32768 of the parent (the layouts take raw units)."""
    return str(int(round(fraction * 32768)))


def cell(x0, x1, y0, y1, inner):
    """A layout whose centre cell is the given fraction of its parent."""
    return (f'<LAYOUT TopLeftX="{units(x0)}" BottomRightX="{units(x1)}" TopLeftY="{units(y0)}" '
            f'BottomRightY="{units(y1)}"><LAYOUT>{inner}</LAYOUT></LAYOUT>')


def place(x0, x1, y0, y1, widget):
    """A widget in the rectangle given as fractions of the form."""
    return "  " + cell(x0, x1, y0, y1, widget)


def esc(text):
    return text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def button(bid, caption):
    return f'<BUTTON ID="{bid}" Text="{caption}"></BUTTON>'


LAST_CURRENT_ENTITIES = ('<ENTITY REFERENCE="language-buttonlast" STRING="Last"></ENTITY>\n'
                         '<ENTITY REFERENCE="language-buttoncurrent" STRING="Current"></ENTITY>\n')


def with_last_current(text):
    """The Last / Current texts of "BtLa" as entities, ahead of the (first) form."""
    return text.replace("<FORM ", LAST_CURRENT_ENTITIES + "<FORM ", 1)


def with_zoom_buttons(text):
    """The zoom label (a row of its own in tool_form) shares its row with the zoom buttons."""
    zoom_label = place(PANEL_X0, PANEL_X1, 0.065, 0.1, '<LABEL ID="LbZP" Text="" Align="Left"></LABEL>')
    return text.replace(zoom_label, "\n".join([
        place(PANEL_X0, PANEL_X1 - 0.1, 0.065, 0.1, '<LABEL ID="LbZP" Text="" Align="Left"></LABEL>'),
        place(PANEL_X1 - 0.095, PANEL_X1 - 0.05, 0.065, 0.1, button("BtZ-", "Zoom -")),
        place(PANEL_X1 - 0.045, PANEL_X1, 0.065, 0.1, button("BtZ+", "Zoom +"))]))


# The look every tool form follows: the picture view on the left with the
# status text under it, the controls on the right. Each setter and selector
# row has its name on the left (the parameter log's name for it) and the
# control on the right; the action buttons sit under the rows, Cancel and
# Keep at the bottom right, the info buttons ("?") top right.
PANEL_X0, PANEL_X1 = 0.655, 0.99
LABEL_SPLIT = 0.40  # share of the panel taken by a row's name


def tool_form(form_id, title, about, rows, buttons, infos, extra_panel=None, status_id=None,
              closing=(("BtCl", "Cancel"), ("BtKp", "Keep")), rows_end=0.74):
    """rows: (number, name, 'L' setter or 'S' selector, items); buttons: rows
    of (id, caption); infos: help texts of BtI0, BtI1, ... in order; closing:
    the (id, caption) pair at the bottom left and right; rows_end: where the
    setter and selector rows must end (lower it for many rows of buttons)."""
    out = [f"<!-- {title}: {about} -->"]
    out.append('<ENTITY REFERENCE="language-buttonbefore" STRING="Before"></ENTITY>')
    out.append('<ENTITY REFERENCE="language-buttonafter" STRING="After"></ENTITY>')
    for k, text in enumerate(infos):
        out.append(f'<ENTITY REFERENCE="language-info{k}" STRING="{esc(text)}"></ENTITY>')
    out.append(f'<FORM ID="{form_id}">')
    out.append('  <LAYOUT><LABEL Text=""></LABEL></LAYOUT>')
    view_y1 = 0.93 if status_id else 0.985
    out.append(place(0.01, 0.645, 0.015, view_y1, '<VELMORAVIEW ID="VwSW"></VELMORAVIEW>'))
    if status_id:
        out.append(place(0.01, 0.645, 0.94, 0.985, f'<LABEL ID="{status_id}" Text="" Align="Left"></LABEL>'))
    px0, px1 = PANEL_X0, PANEL_X1
    width = px1 - px0
    # Title, zoom label and info buttons.
    info_w = 0.03
    info_x1 = px1
    info_x0 = info_x1 - info_w * len(infos) - 0.004 * (len(infos) - 1)
    out.append(place(px0, info_x0 - 0.01, 0.015, 0.06, f'<LABEL ID="LbTi" Text="{title}" Align="Left"></LABEL>'))
    for k in range(len(infos)):
        x0 = info_x0 + k * (info_w + 0.004)
        out.append(place(x0, x0 + info_w, 0.015, 0.06, button(f"BtI{k}", "?")))
    out.append(place(px0, px1, 0.065, 0.1, '<LABEL ID="LbZP" Text="" Align="Left"></LABEL>'))
    y = 0.11
    if extra_panel:
        h, widget = extra_panel
        out.append(place(px0, px1, y, y + h, widget))
        y += h + 0.01
    row_h = min(0.068, (rows_end - y) / max(len(rows), 1))
    for number, name, kind, items in rows:
        lab = "LbL" if kind == "L" else "LbS"
        out.append(place(px0, px0 + width * LABEL_SPLIT, y, y + row_h * 0.9,
                         f'<LABEL ID="{lab}{number}" Text="{name}" Align="Left"></LABEL>'))
        if kind == "L":
            widget = f'<LEVELSETTER ID="LvS{number}"></LEVELSETTER>'
        else:
            widget = f'<SELECTOR ID="SlS{number}"' + "".join(f' Item="{i}"' for i in items) + '></SELECTOR>'
        out.append(place(px0 + width * (LABEL_SPLIT + 0.02), px1, y + row_h * 0.08, y + row_h * 0.92, widget))
        y += row_h
    bh = 0.06
    # Button rows start at 0.75, higher when more rows must fit above the closing pair.
    y = min(max(y + 0.01, 0.75), 0.905 - len(buttons) * (bh + 0.01))
    for line in buttons:
        n = len(line)
        gap = 0.008
        bw = (width - gap * (n - 1)) / n
        for k, (bid, caption) in enumerate(line):
            x0 = px0 + k * (bw + gap)
            out.append(place(x0, x0 + bw, y, y + bh, button(bid, caption)))
        y += bh + 0.01
    half = (width - 0.01) / 2
    (left_id, left_caption), (right_id, right_caption) = closing
    out.append(place(px0, px0 + half, 0.915, 0.985, button(left_id, left_caption)))
    out.append(place(px1 - half, px1, 0.915, 0.985, button(right_id, right_caption)))
    out.append("</FORM>")
    out.append("")
    return "\n".join(out)
