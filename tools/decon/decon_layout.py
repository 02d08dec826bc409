"""Deconvolution's form."""
from layout_builder import tool_form

MOFFAT = ["Moffat 5.5", "Moffat 5.0", "Moffat 4.765", "Moffat 4.5", "Moffat 4.0", "Moffat 3.5", "Moffat 3.0",
          "Moffat 2.5"]


def decon():
    form = tool_form(
        "FmDe", "Deconvolution",
        "restores detail blurred by optics and seeing: the linear data kept by tracking is deconvolved in a "
        "preview box dragged in the view, with a synthetic or star-sampled point-spread function.",
        [(1, "PSF radius", "L", None), (2, "Iterations", "L", None), (3, "Regularisation", "L", None),
         (4, "De-ring fuzz", "L", None), (5, "De-ring amount", "L", None),
         (2, "PSF source", "S", ["Synthetic", "Star 15 px", "Star 21 px", "Star 27 px", "Dynamic star 15 px",
                                 "Dynamic star 21 px", "Dynamic star 27 px"]),
         (3, "PSF model", "S", ["Gaussian", "Disc"] + MOFFAT),
         (1, "Range", "S", ["Clip", "Scale to fit"])],
        [[("BtAM", "Auto Mask"), ("BtMs", "Mask"), ("BtFl", "Full image")],
         [("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"), ("BtZ-", "Zoom -"),
          ("BtZ+", "Zoom +")]],
        ["Deconvolution sharpens stars and fine detail that the optics and the atmosphere blurred. It works on "
         "the linear data that tracking kept and carries the result over to the image you see. Drag a box in the "
         "picture to preview a part of the image quickly; 'Full image' goes back to the whole image, which Keep "
         "needs.",
         "Choose a synthetic PSF (Gaussian, disc or Moffat of the given radius), or click on a well-exposed, "
         "unsaturated star to sample its shape ('Dynamic' samples it again at every iteration). Use an inverted "
         "star mask so that overexposed stars are left alone; the de-ringing keeps dark halos from forming around "
         "bright peaks."])
    entities = ('<ENTITY REFERENCE="language-buttonlast" STRING="Last"></ENTITY>\n'
                '<ENTITY REFERENCE="language-buttoncurrent" STRING="Current"></ENTITY>\n')
    head, sep, rest = form.partition("\n")
    return head + sep + entities + rest


LAYOUTS = {"Velmora_OrbDecon_MainForm.xml": decon()}
