"""The mask editor's two forms: touch-up and the automatic mask generator."""
from layout_builder import tool_form

TAP_TOOLS = ["Brighter fill", "Darker fill", "Pen", "Eraser", "Colour fill", "Luminance fill", "Straight line",
             "Lasso", "Grow blob", "Shrink blob"]


def touch_up():
    return tool_form(
        "FSE2", "Mask Editor",
        "the working mask over the image, the tap tools, whole-mask edits with one undo step, the automatic "
        "generator, Done and Cancel.",
        [(1, "Tool", "S", TAP_TOOLS)],
        [[("BClr", "Clear"), ("BtIn", "Invert"), ("BtUn", "Undo"), ("BtGn", "Auto")],
         [("BtGr", "Grow"), ("BtSh", "Shrink"), ("BtLd", "Load"), ("BtSv", "Save")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["The mask selects the parts of the image that a tool works on; it is drawn tinted over the image. "
         "Done keeps the edited mask, Cancel leaves the mask as it was.",
         "Tap tools: the fills select the connected area that is brighter, darker, of the same colour or of the "
         "same luminance as the tapped pixel (a tap on a selected pixel clears its area); pen, eraser, straight "
         "line and lasso draw; grow and shrink blob change one selected area by a pixel.",
         "Every stroke or button can be undone once with 'Undo' (pressed again it redoes). 'Auto' builds a new "
         "mask, for instance of the stars, which you can then touch up here."],
        closing=(("BtCl", "Cancel"), ("BtDn", "Done")))


def generator():
    return tool_form(
        "FSEx", "Mask Generator",
        "an operator, channels, source, how the new mask combines with the current one and three levels; "
        "'Stars' presets a star mask; Do builds it.",
        [(2, "Operator", "S", ["Star extraction + highlights", "Star extraction", "Highlight detection",
                               "Dark anomalies + local minima", "Dark anomalies", "Coloured peaks", "Bright peaks",
                               "Dust and scratches", "Noise", "Sobel (edge detection)", "Horizontal banding",
                               "Vertical banding", "Centre disc"]),
         (1, "Channels", "S", ["Maximum", "Average", "Red", "Green", "Blue", "Red + Green", "Red + Blue",
                               "Green + Blue"]),
         (4, "Source", "S", ["Current image", "Current, linear-equalised", "Linear data"]),
         (3, "Combine", "S", ["Replace", "Add", "Subtract", "Intersect"]),
         (1, "Size", "L", None), (2, "Offset", "L", None), (3, "Threshold", "L", None)],
        [[("BtSt", "Stars"), ("BtDc", "Linear stars")], [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["The generator builds a new mask from the image with the chosen operator and hands it back to the "
         "mask editor, where the previous mask is one 'Undo' away.",
         "'Stars' sets up a star mask: eight filter iterations remove the stars from a copy of the image and "
         "what they removed is selected. Size is the number of iterations, Offset raises their limits.",
         "Threshold: the level of the highlight, dark, peak and disc operators, or the share of pixels the "
         "noise and edge operators keep."],
        closing=(("BtCl", "Back"), ("BtGo", "Do")))


LAYOUTS = {"Velmora_OrbExtract_TouchUp.xml": touch_up(), "Velmora_OrbExtract_MainForm.xml": generator()}
