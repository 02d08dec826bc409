"""The stereo and depth tool's form."""
from layout_builder import tool_form, with_last_current


def stereo():
    text = tool_form(
        "FSSS", "Stereo",
        "a depth map from one image and two eye views shifted by it, shown as a side-by-side pair, an "
        "anaglyph or the depth map, with the web exports.",
        [(6, "Structure", "L", None), (2, "Structure scale", "L", None), (3, "Distance", "L", None),
         (5, "Luma to volume", "L", None), (9, "Brightness", "L", None), (1, "Blurred luma subtract", "L", None),
         (4, "Depth gamma", "L", None), (7, "Maximum shift", "L", None), (8, "Convergence", "L", None),
         (1, "Rendering", "S", ["Cross-eyed pair", "Parallel pair", "Anaglyph (weighted)", "Anaglyph (grey)",
                                "Anaglyph (colour)", "Depth map"])],
        [[("BtSH", "Web 2.5D"), ("BtVR", "Web VR"), ("BtFB", "3D photo")],
         [("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"), ("BtZ-", "Zoom -"),
          ("BtZ+", "Zoom +")]],
        ["Stereo builds a depth map from the image itself: structure at several scales, the distance of each "
         "pixel's brightness from the mean, large-scale volume and plain brightness, less a blurred "
         "brightness. Each term has its own weight.",
         "From the depth map two eye views are made by shifting pixels sideways by up to the maximum shift; "
         "convergence sets where the two views meet. Show them as a pair, as an anaglyph, or export a "
         "2.5-D web page, a VR page or a 3-D photo pair."])
    return with_last_current(text)


LAYOUTS = {"Velmora_OrbStereo_MainForm.xml": stereo()}
