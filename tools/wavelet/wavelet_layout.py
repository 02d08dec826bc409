"""Wavelet denoise's forms: the set-up form (grain and walking noise with a
live preview, Next) and the main form (scale strengths, original share,
spread, colour, noise level, grain size; the preview box)."""
from layout_builder import button, tool_form, with_last_current, with_zoom_buttons


def setup():
    text = tool_form(
        "FSW2", "Grain Setup",
        "wavelet denoise, first stage: the grain size and the walking noise, with a live preview; Next builds "
        "the scale layers from the tracked data.",
        [(1, "Grain size", "L", None), (2, "Walking noise size", "L", None), (3, "Walking noise angle", "L", None)],
        [],
        ["Set the grain size so that the preview shows the noise grain smoothed away and little else. When the "
         "image shows streaks of noise along one direction, raise the walking noise size and drag across the "
         "view along the streaks to set their angle. 'Next' then prepares the denoising, which takes a while."])
    return with_zoom_buttons(text.replace(button("BtKp", "Keep"), button("BtGo", "Next")))


def main():
    text = tool_form(
        "FSWv", "Grain",
        "wavelet denoise, second stage: weak detail of five scales is shrunk against the local noise level "
        "from tracking, the removed grain comes back finer, and the colour is equalised.",
        [(1, "Scale 1 strength", "L", None), (2, "Scale 2 strength", "L", None),
         (3, "Scale 3 strength", "L", None), (4, "Scale 4 strength", "L", None),
         (5, "Scale 5 strength", "L", None), (6, "Original share", "L", None), (7, "Scale spread", "L", None),
         (8, "Colour", "L", None), (9, "Noise level", "L", None), (":", "Grain size", "L", None)],
        [[("BtFl", "Full image"), ("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;")]],
        ["Each scale's strength sets how much of its weak detail is removed. Drag across the view to preview a "
         "region quickly; 'Full image' processes the whole image again, which Keep needs.",
         "Noise level sets the noise the detail is compared with, scaled per pixel by what tracking learned; "
         "the original share keeps some of the untouched image everywhere. Keep ends tracking."])
    return with_zoom_buttons(with_last_current(text))


LAYOUTS = {"Velmora_OrbWavelet_Setup.xml": setup(), "Velmora_OrbWavelet_MainForm.xml": main()}
