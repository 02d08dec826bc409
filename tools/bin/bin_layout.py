"""Bin's form."""
from layout_builder import tool_form


def binning():
    return tool_form(
        "FSBi", "Bin",
        "shrinks the image, its mask and every tracked dataset by a fractional scale, trading resolution for "
        "signal-to-noise.",
        [(1, "+bits / SNR", "L", None)],
        [[("Bt25", "25%"), ("Bt35", "35%"), ("Bt50", "50%"), ("Bt71", "71%")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Bin converts oversampling into signal: halving the size averages four pixels into one, which gains "
         "two bits of dynamic range for every halving of the scale, as the label shows.",
         "Fractional scales are binned with an anti-alias blur first; whole factors (50 %, 25 %) average exact "
         "blocks of pixels.",
         "Keep bins every tracked dataset alike and resizes the mask to the new image."],
        status_id="LbSz")


LAYOUTS = {"Velmora_OrbBin_MainForm.xml": binning()}
