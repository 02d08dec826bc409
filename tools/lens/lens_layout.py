"""The lens correction's form."""
from layout_builder import place, tool_form


def lens():
    xml = tool_form(
        "FSLe", "Lens Correction",
        "corrects radial distortion per colour channel with a movable centre, shifts red and blue for lateral "
        "chromatic aberration and can crop to the area valid in every channel.",
        [(9, "Distortion", "L", None), (1, "Red distortion", "L", None), (2, "Blue distortion", "L", None),
         (3, "Centre X", "L", None), (4, "Centre Y", "L", None), (5, "Red shift X", "L", None),
         (6, "Red shift Y", "L", None), (7, "Blue shift X", "L", None), (8, "Blue shift Y", "L", None),
         (1, "Edges", "S", ["Crop to valid area", "Keep full frame"])],
        [[("BtOr", "&language-buttonbefore;"), ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Lens correction removes barrel or pincushion distortion: 'Distortion' moves the red and blue "
         "strengths together, green takes their mean.",
         "The centre of the distortion can be moved; the shifts move the red and blue channels against green "
         "to correct lateral chromatic aberration.",
         "'Crop to valid area' keeps only the part of the image that every channel still covers."])
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApLe"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbLens_MainForm.xml": lens()}
