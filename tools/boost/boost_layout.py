"""The colour-picked boost's form."""
from layout_builder import place, tool_form

MODES = ["Lighten", "Boost", "Isolate", "Suppress", "Suppress, keep luma", "Red from green-blue",
         "Green-blue from red"]


def boost():
    xml = tool_form(
        "FSBo", "Color Boost",
        "a tap picks a colour; pixels of a similar colour, weighted by their distance to it, are boosted, "
        "isolated or recoloured inside the mask. Each tap builds on the last.",
        [(1, "Mode", "S", MODES), (2, "Pick", "S", ["Average of 7 pixels", "Single pixel"]),
         (1, "Tolerance", "L", None), (2, "Mask feather", "L", None)],
        [[("BtUn", "Undo"), ("BtRs", "Reset"), ("BtMs", "Mask")],
         [("BtOr", "&language-buttonbefore;"), ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Tap a pixel of the colour you want to change. Every pixel whose colour, brought to full brightness, "
         "lies within the tolerance of the picked colour is selected, the closer the stronger.",
         "The mode says what happens to the selection; the mask limits it and 'Mask feather' softens the "
         "mask's edges. Every tap builds on the previous result: 'Undo' steps back once, 'Reset' starts again "
         "from the image."],
        closing=(("BtCl", "Cancel"), ("BtDn", "Done")))
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ASBo"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbBoost_MainForm.xml": boost()}
