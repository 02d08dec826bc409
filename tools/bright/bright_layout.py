"""HDR's form."""
from layout_builder import tool_form, with_last_current

MODES = ["Equalize", "Soft light", "Overlay", "Darken", "Optimize, darken", "Optimize", "Lighten"]


def bright():
    xml = tool_form(
        "FmSB", "HDR",
        "local dynamic range: the large-scale brightness locally equalised on a binned copy, or a local "
        "histogram optimisation of the luminance, blended with the image and faded toward its ends.",
        [(3, "Mode", "S", MODES), (4, "Context size", "L", None), (1, "Binning", "S", ["1x1", "2x2", "3x3", "4x4"]),
         (5, "Ratio bound", "L", None), (2, "Inherit", "S", ["None", "Colour", "Lightness"]),
         (3, "Fade", "L", None)],
        [[("BtEq", "Equalize"), ("BtOp", "Soft"), ("BtTa", "Tame"), ("BtFl", "Flatten")],
         [("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"), ("BtZ-", "Zoom -"),
          ("BtZ+", "Zoom +")]],
        ["HDR compresses the dynamic range of a stretched image locally: the large-scale brightness is "
         "equalised within the context size on a binned copy while the fine detail stays; the optimise modes "
         "blend in a local histogram optimisation of the luminance instead, bounded by the ratio bound.",
         "The mode combines the result with the image; Inherit keeps the image's colour or lightness; Fade "
         "takes the effect back toward the darkest and brightest parts ('Full': no fade). The four buttons "
         "are presets; Last shows the result before the latest one."])
    return with_last_current(xml)


LAYOUTS = {"Velmora_OrbBright_MainForm.xml": bright()}
