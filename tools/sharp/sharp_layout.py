"""Wavelet sharpening's forms: the set-up form (scale step, Next) and the main
form (layer gains, amount, gate thresholds, balance, mask grow, presets)."""
from layout_builder import button, tool_form, with_last_current, with_zoom_buttons


def setup():
    text = tool_form(
        "FSWs", "Sharp Setup",
        "wavelet sharpening, first stage: how fast the scales grow; Next extracts five detail layers.",
        [(1, "Scale step", "S", ["Coarse (x 2.5)", "Medium (x 1.75)", "Fine (x 1)"])],
        [],
        ["Wavelet sharpening works on five scales of detail. Choose how fast the scales grow from one to the "
         "next, then click 'Next' to extract them; this takes a moment on large images."])
    return with_zoom_buttons(text.replace(button("BtKp", "Keep"), button("BtGo", "Next")))


def main():
    text = tool_form(
        "FSWS", "Sharp",
        "wavelet sharpening, second stage: per-scale gains and an amount, gated against a threshold that "
        "follows the guide plane, with a dark/bright balance and the mask holding back the brightening.",
        [(1, "Scale 1 gain", "L", None), (2, "Scale 2 gain", "L", None), (3, "Scale 3 gain", "L", None),
         (4, "Scale 4 gain", "L", None), (5, "Scale 5 gain", "L", None), (7, "Amount", "L", None),
         (8, "Bright threshold", "L", None), (9, "Dark threshold", "L", None), (":", "Balance", "L", None),
         (6, "Mask grow", "L", None)],
        [[("BtP0", "Even"), ("BtP1", "Bright"), ("BtP2", "Dark"), ("BtP3", "Smooth")],
         [("BtAM", "Auto mask"), ("BtMs", "Mask"), ("BtOr", "&language-buttonbefore;"),
          ("BtLa", "&language-buttonlast;")]],
        ["Each scale's gain multiplies its detail; the amount scales them all. A coarser scale is added only "
         "where the finer ones stay below the threshold, so noise and halos are not amplified.",
         "The bright threshold applies where the guide plane is high (signal), the dark threshold where it is "
         "low (background). Balance favours darkening (left) or brightening (right) of the result.",
         "The mask holds back brightening outside the selected pixels; 'Mask grow' widens its edges. "
         "The presets set the amount, the thresholds and the balance."])
    return with_zoom_buttons(with_last_current(text))


LAYOUTS = {"Velmora_OrbSharp_Setup.xml": setup(), "Velmora_OrbSharp_MainForm.xml": main()}
