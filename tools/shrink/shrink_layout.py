"""Star shrink's form."""
from layout_builder import tool_form

MODES = ["Soft (blend)", "Firm (cores spared)"]


def shrink():
    xml = tool_form(
        "FShr", "Shrink",
        "star shrink: masked stars eroded towards their cross minimum over several passes with a growing "
        "mask, re-lit to keep their cores, coloured from a median of the image, halos filled by a blur.",
        [(1, "Mask growth", "L", None), (2, "Iterations", "L", None), (3, "Regularization", "L", None),
         (4, "Colour median", "L", None), (5, "Halo blur", "L", None), (1, "Mode", "S", MODES)],
        [[("BtP0", "Gentle"), ("BtP1", "Wide"), ("BtP2", "Plain")],
         [("BtAM", "Auto mask"), ("BtMs", "Mask")],
         [("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"), ("BtZ-", "Zoom -"),
          ("BtZ+", "Zoom +")]],
        ["Star shrink makes the stars of the star mask smaller and dimmer at their rims while their bright "
         "cores and their colour stay. Only masked pixels change: make a star mask first ('Auto mask', or "
         "'Mask' to edit it by hand).",
         "Each iteration erodes every masked star by one pixel towards its darkest neighbour; Regularization "
         "is the share of the previous state kept per iteration. Mask growth averages further passes with the "
         "mask grown by one more pixel each.",
         "The mode 'Firm' takes the darkest neighbour outright but spares near-white cores. Colour median "
         "gives the stars the colour of a median-filtered copy (0: off); Halo blur fills dark rings left "
         "around the stars (Off at 0)."])
    extra = ('<ENTITY REFERENCE="language-buttonlast" STRING="Last"></ENTITY>\n'
             '<ENTITY REFERENCE="language-buttoncurrent" STRING="Current"></ENTITY>\n')
    return xml.replace("<FORM ", extra + "<FORM ", 1)


LAYOUTS = {"Velmora_OrbShrink_MainForm.xml": shrink()}
