"""Colour calibration: the histogram of the masked result, the balance and
mask setters, the style, composite and matrix selectors, presets and the
white reference."""
from layout_builder import tool_form


def main_form():
    return tool_form(
        "FSCo", "Color",
        "channel balance, camera or palette matrix, saturation and green removal.",
        [(1, "Bias mode", "S", ["Reduce", "Increase"]),
         (7, "Red Bias Reduce", "L", None), (6, "Green Bias Reduce", "L", None), (5, "Blue Bias Reduce", "L", None),
         (4, "Saturation", "L", None),
         (2, "Style", "S", ["Preserve Luminance", "Tracked Luminance", "Tracked Stretch", "Legacy"]),
         (3, "Luminance", "S", ["Inherit CIELAB", "Inherit RGB ratio", "Blend 50% CIELAB", "RGB ratio only",
                                "Blend 50%"]),
         (4, "Matrix", "S", ["Identity (OFF)"]),
         (2, "Shadow mask power", "L", None), (3, "Highlight mask power", "L", None),
         (9, "Green removal", "L", None), (":", "Highlight repair", "L", None), (8, "Mask feather", "L", None)],
        [[("BtHu", "Hubble"), ("BtHO", "HOO"), ("BtDu", "Duoband"), ("BtCC", "Constancy"), ("BtLc", "Legacy"),
          ("BtRs", "Reset")],
         [("BtSm", "Sample"), ("BtMs", "Mask"), ("BtMp", "Max RGB"), ("BtOr", "&language-buttonbefore;"),
          ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Color balances the channels with the bias setters, or from a white reference: tap a neutral spot, "
         "or mask a neutral area and press Sample.",
         "With tracking on, the luminance styles carry the tracked luminance into the result; the matrix "
         "converts camera colours to sRGB, or remixes narrowband channels into a palette."],
        extra_panel=(0.08, '<VELMORAHISTOGRAM ID="HsCl" NumBins="256"></VELMORAHISTOGRAM>'))


LAYOUTS = {"Velmora_OrbColor_MainForm.xml": main_form()}
