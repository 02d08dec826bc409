"""Crop's form."""
from layout_builder import place, tool_form


def crop():
    xml = tool_form(
        "FSCr", "Crop",
        "cuts the image, its mask and every tracked dataset to a box dragged on the view or set with the four "
        "setters, optionally at an aspect ratio.",
        [(1, "Left", "L", None), (2, "Top", "L", None), (3, "Right", "L", None), (4, "Bottom", "L", None)],
        [[("BtP0", "3:2"), ("BtP1", "2:3"), ("BtP2", "16:9"), ("BtP3", "9:16")],
         [("BtP4", "3:2 +"), ("BtP5", "2:3 +"), ("BtP6", "16:9 +"), ("BtP7", "9:16 +")],
         [("BtRs", "Reset"), ("BtLU", "&language-lumachromachroma;"), ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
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
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApCr"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbCrop_MainForm.xml": crop()}
