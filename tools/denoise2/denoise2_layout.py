"""The second denoiser's form."""
from layout_builder import tool_form, with_last_current


def denoise2():
    text = tool_form(
        "FSDv", "Grain equalization",
        "the final noise reduction when tracking ends: luminance smoothed where the stretch raised the local "
        "contrast, optionally sparing the detail of a wavelet support map, inside a preview box.",
        [(1, "Noise reduction", "L", None), (3, "Luma smoothing", "L", None), (5, "Chroma smoothing", "L", None),
         (1, "Detail protection", "S", ["Off", "Wavelet support"]), (2, "Support scale", "L", None),
         (4, "Support gamma", "L", None), (6, "Support growth", "L", None)],
        [[("BtFl", "Full image"), ("BtSu", "Support map")],
         [("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"), ("BtZ-", "Zoom -"),
          ("BtZ+", "Zoom +")]],
        ["Grain equalization uses what tracking learned: where the processing raised the local contrast of the "
         "linear data, the noise grew with it, and the luminance is smoothed in proportion. Drag a box in the "
         "picture to preview a part; 'Full image' processes everything, which Keep needs.",
         "Detail protection finds structure at several scales (the support map) and spares it from the "
         "smoothing. Support gamma sets how strongly, scale and growth how wide the protected areas are."],
        status_id=None)
    return with_last_current(text)


LAYOUTS = {"Velmora_OrbDenoise2_MainForm.xml": denoise2()}
