"""Gradient removal's form."""
from layout_builder import tool_form

BANDING = ["Off", "Defective columns", "Defective rows", "Column banding", "Row banding", "Column gradients",
           "Row gradients", "Banding (brightest)", "Banding (darkest)"]


def wipe():
    form = tool_form(
        "FmSW", "Wipe",
        "removes gradients, light pollution, vignetting, bias banding and defective rows or columns from the "
        "linear data; the preview is a temporary stretch.",
        [(1, "Model size", "L", None), (2, "Anomaly filter", "L", None), (3, "Fall-off", "L", None),
         (4, "Edge band", "L", None), (5, "Aggressiveness", "L", None),
         (1, "Banding", "S", BANDING),
         (2, "Edges", "S", ["Shrink and grow", "As they are", "Shrink half"]),
         (3, "Vignetting", "S", ["Off", "Fall-off", "Fall-off reversed"])],
        [[("BtGd", "Gradient"), ("BtVg", "Vignetting"), ("BtCs", "Coarse"), ("BtUC", "Uncalibrated"),
          ("BtAm", "Amp glow")],
         [("BtMs", "Mask"), ("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"),
          ("BtLU", "&language-lumachromachroma;")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Wipe models the unwanted background of the linear data from the pixels the mask selects and takes it "
         "out of the whole image. Use a full mask, or mask out objects such as trees, dust or dead pixels that "
         "must not count as background. The preview is stretched for the moment only.",
         "'Model size' is the resolution of the gradient model; 'Aggressiveness' makes the model follow smaller "
         "features; 'Anomaly filter' ignores small bright or dark specks. 'Banding' corrects bias banding or "
         "defective rows and columns, 'Vignetting' a light fall-off towards the corners. The buttons below set "
         "the controls for common cases."],
        status_id="LbMs")
    entities = ('<ENTITY REFERENCE="language-buttonlast" STRING="Last"></ENTITY>\n'
                '<ENTITY REFERENCE="language-buttoncurrent" STRING="Current"></ENTITY>\n'
                '<ENTITY REFERENCE="language-lumachromachroma" STRING="Color"></ENTITY>\n'
                '<ENTITY REFERENCE="language-lumachromaluma" STRING="Luminance"></ENTITY>\n')
    head, sep, rest = form.partition("\n")
    return head + sep + entities + rest


LAYOUTS = {"Velmora_OrbWipe_MainForm.xml": wipe()}
