"""Heal's form."""
from layout_builder import place, tool_form

PATCHES = ["Small patches", "Medium patches", "Large patches", "Very large patches"]


def heal():
    xml = tool_form(
        "FmHe", "Heal",
        "replaces the pixels the mask selects (satellite trails, dust, unwanted stars) by texture synthesised "
        "from the rest of the image; every change heals again.",
        [(1, "Grow mask", "L", None), (1, "Patch size", "S", PATCHES), (4, "Search radius", "L", None),
         (2, "Random tries", "L", None), (3, "Brightness limit", "L", None),
         (2, "Sources", "S", ["Any source", "Darker sources only"])],
        [[("BtMs", "Mask"), ("BtOr", "&language-buttonbefore;"), ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Heal removes whatever the mask selects by copying matching texture from elsewhere in the image. "
         "Tag the unwanted pixels in the mask (leave at least 10% of the image untagged); 'Grow mask' widens "
         "the tagged area to cover halos and edges.",
         "Larger patches copy larger structures; the search radius limits how far away a source patch may "
         "lie. 'Random tries' helps pixels far from any known texture; the brightness limit keeps sources "
         "below a share of the maximum ('Off': no limit); 'Darker sources only' copies only from darker pixels."])
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApHe"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbHeal_MainForm.xml": heal()}
