"""AutoDev's form."""
from layout_builder import tool_form


def autodev():
    return tool_form(
        "FSAD", "AutoDev",
        "the automatic global stretch, with an optional region of interest dragged in the view.",
        [(1, "Detail size", "L", None), (7, "Gamma", "L", None), (8, "Final pass", "L", None),
         (2, "Outside RoI weight", "L", None), (3, "RoI left", "L", None), (4, "RoI top", "L", None),
         (5, "RoI right", "L", None), (6, "RoI bottom", "L", None)],
        [[("BtAl", "No RoI"), ("BtRs", "Reset"), ("BtOr", "&language-buttonbefore;")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["AutoDev stretches linear data with one global curve that gives detail-rich levels more of the output "
         "range. Drag a box in the picture to optimise the stretch for that region; 'No RoI' uses the whole "
         "image again. Detail size sets the scale of the detail that counts, Gamma the overall brightness, "
         "Final pass how much of the last colour pass is applied."],
        status_id="LbSz")


LAYOUTS = {"Velmora_OrbAutodev_MainForm.xml": autodev()}
