"""Super Structure's form."""
from layout_builder import tool_form, with_last_current


def life():
    text = tool_form(
        "Fm3D", "Super Structure",
        "large-scale structure brought out by a wide ringed kernel and pasted back onto the image.",
        [(2, "Structure size", "L", None), (3, "Gamma", "L", None), (5, "Saturation", "L", None),
         (6, "Strength", "L", None), (4, "Mask fuzziness", "L", None), (1, "Structure refresh", "L", None),
         (1, "Composite", "S", ["None", "Self-made mask", "Luminance blend", "Luminance blend + darken"]),
         (2, "Paste", "S", ["Replace", "Screen", "PIP", "Multiply", "Multiply + gamma 2"]),
         (3, "Colour", "S", ["Keep", "Inherit chroma", "Inherit luminance"]),
         (4, "Detail", "S", ["None", "Restore fine detail", "Match mode + darken"])],
        [[("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"), ("BtMs", "Mask"),
          ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")],
         [("BtGd", "Detail"), ("BtAO", "Occlusion"), ("BtAm", "Ambience"), ("BtCs", "Saturation"),
          ("BtVg", "Isolate")]],
        ["Super Structure finds the large-scale structure of the image by convolving a linearised copy with a "
         "wide kernel (a central peak with faint rings) and pastes that structure layer back onto the image.",
         "Structure size sets the kernel's width (smaller values: wider structure). Gamma shapes the structure "
         "layer, Saturation its colour and Strength how much of it is used. The presets combine paste, "
         "composite, colour and detail modes for common looks. The module works best on the full image: a "
         "mask may give selective-processing artifacts."])
    return with_last_current(text)


LAYOUTS = {"Velmora_OrbLife_MainForm.xml": life()}
