"""Fractal flux: the set-up form (size of the scale ladder, Next) and the main
form (gains, smoothing, mode, luminance protection, presets)."""
from layout_builder import button, tool_form


def setup():
    xml = tool_form(
        "FSFF", "Fractal Flux Setup",
        "the set-up stage: the size of the pattern ladder the fractal flux is extracted from.",
        [(1, "Pattern size", "S", ["64 px (fastest)", "128 px", "256 px", "512 px", "1024 px",
                                   "2048 px (slowest)"])],
        [],
        ["Fractal Flux compares the image with a model of itself built from its own small patterns, found at "
         "five scales, and uses the difference to add or suppress fine detail in stretched data.",
         "The pattern size is the longer side of the largest scale the patterns are taken from. Larger sizes "
         "find finer detail but take longer and need much more memory (about four times per step)."])
    return xml.replace(button("BtKp", "Keep"), button("BtGo", "Next"))


def main_form():
    return tool_form(
        "FSSF", "Fractal Flux",
        "the main stage: how the difference between the image and its fractal flux is applied.",
        [(2, "Positive gain", "L", None), (1, "Negative gain", "L", None), (3, "Smoothing", "L", None),
         (3, "Mode", "S", ["Add", "Sharpen", "Blend to blur", "Blend to median", "Blend to mean",
                           "Blend to previous"]),
         (6, "Strength", "L", None), (5, "Filter size", "L", None), (4, "Difference blur", "L", None),
         (2, "Luma protect", "S", ["None", "Shadows", "Highlights", "Both", "Mid-tones"]),
         (8, "Luma exponent", "L", None), (7, "Mask feather", "L", None)],
        [[("BtP1", "Fine"), ("BtP2", "Sharp"), ("BtP3", "Smooth"), ("BtP4", "Denoise"), ("BtP5", "Denoise+")],
         [("BtMs", "Mask"), ("BtOr", "&language-buttonbefore;"), ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["The difference between the smoothed image and its smoothed fractal flux is scaled by the positive "
         "and negative gains and applied in the chosen mode, inside the mask.",
         "Add puts the difference into the luminance; Sharpen sharpens where it is large; the blend modes "
         "smooth where it is small, towards a blur, a median, a mean or the previous image.",
         "Luma protection keeps shadows, highlights, both or mid-tones as they were; the exponent sets how "
         "strongly."])


LAYOUTS = {"Velmora_OrbFrac_Setup.xml": setup(), "Velmora_OrbFrac_MainForm.xml": main_form()}
