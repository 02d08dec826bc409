"""Crop's form."""
from layout_builder import PANEL_X0, PANEL_X1, button, place, tool_form


def crop():
    xml = tool_form(
        "FSCr", "Crop",
        "cuts the image, its mask and every tracked dataset to a box dragged on the view or set with the four "
        "setters, optionally at an aspect ratio.",
        [(1, "Left", "L", None), (2, "Top", "L", None), (3, "Right", "L", None), (4, "Bottom", "L", None)],
        [[("BtRs", "Reset"), ("BtLU", "&language-lumachromachroma;")], [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Crop cuts away stacking artefacts and unwanted borders. Drag a box on the image, or set its edges "
         "with the setters; the area outside the box is tinted green.",
         "The ratio buttons shrink the box to 3:2, 2:3, 16:9 or 9:16; the buttons marked '+' grow it instead "
         "and keep it inside the image. 'Reset' selects the whole image.",
         "Keep crops the image, the mask and every tracked dataset alike; the box is offered again for the "
         "next image of the same size."],
        status_id="LbSz")
    entities = ('<ENTITY REFERENCE="language-lumachromachroma" STRING="Show Color"></ENTITY>\n'
                '<ENTITY REFERENCE="language-lumachromaluma" STRING="Show Luminance"></ENTITY>\n')
    xml = xml.replace('<FORM ID="FSCr">', entities + '<FORM ID="FSCr">')
    # The ratio presets: shrink on the first row, grow on the second.
    presets = []
    gap = 0.008
    bw = (PANEL_X1 - PANEL_X0 - 3 * gap) / 4
    rows = [[("BtP0", "3:2"), ("BtP1", "2:3"), ("BtP2", "16:9"), ("BtP3", "9:16")],
            [("BtP4", "3:2 +"), ("BtP5", "2:3 +"), ("BtP6", "16:9 +"), ("BtP7", "9:16 +")]]
    for r, line in enumerate(rows):
        y = 0.45 + r * 0.07
        for k, (bid, caption) in enumerate(line):
            x = PANEL_X0 + k * (bw + gap)
            presets.append(place(x, x + bw, y, y + 0.06, button(bid, caption)))
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApCr"></APPLET>')
    return xml.replace("</FORM>", "\n".join(presets) + "\n" + applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbCrop_MainForm.xml": crop()}
