"""Layer's form: background, foreground and composite views, the controls on the right."""
from layout_builder import PANEL_X0, PANEL_X1, button, place, tool_form

PASTE = ["Normal", "Lighten", "Darken", "Multiply", "Add", "Subtract", "Difference", "Overlay", "Divide",
         "Luminance", "Color", "Screen", "Power of inverse", "Grey", "Perceived luminance", "Invert",
         "Full-brightness color", "Color on luma", "Multiply (gamma)", "Distance", "Distance/multiply hybrid",
         "Overlay (alternative)", "Soft light", "Normal, scaled"]
RANGE = ["Cap", "Normalize", "Soft clip", "None"]
LUMA = ["None", "Dark shows background", "Bright shows background", "Ends show background",
        "Mid-tones show background", "Dark shows bg. (luma)", "Bright shows bg. (luma)", "Ends show bg. (luma)",
        "Mid-tones show bg. (luma)", "Dark shows layer (luma)", "Bright shows layer (luma)"]
FILTERS = ["Gaussian blur", "Median", "Mean of median half", "Erode", "Dilate", "Open", "S/N equalize",
           "Exposure selection", "Contrast selection", "Edges", "Horizontal median", "Fractional differential",
           "Mode", "Local histogram opt.", "Local histogram eq.", "Weighted median half", "Entropy window"]


def layer():
    xml = tool_form(
        "FSLy", "Layer",
        "pastes a foreground layer onto a background layer with a paste mode, a strength, range handling, "
        "a luminance mask and the user's mask; three views show both layers and the composite.",
        [(1, "Paste mode", "S", PASTE), (1, "Strength", "L", None), (2, "Range", "S", RANGE),
         (4, "Filter", "S", FILTERS), (3, "Filter amount", "L", None), (4, "Offset X", "L", None),
         (5, "Offset Y", "L", None), (3, "Luma mask", "S", LUMA), (6, "Luma mask power", "L", None),
         (2, "Mask feather", "L", None)],
        [[("BtOF", "Open..."), ("BtMs", "Mask"), ("BtSw", "Swap"), ("BtRs", "Reset")],
         [("BtCp", "Copy"), ("BtPF", "Paste FG"), ("BtPB", "Paste BG")],
         [("BtUF", "Undo to FG"), ("BtUB", "Undo to BG"), ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Layer pastes the foreground layer (middle view) onto the background layer (left view); the "
         "composite below becomes the image on Keep. Both layers start as the current image; Open loads a "
         "file of the same size as the foreground, the Undo buttons take the image before the last step.",
         "The filter works on the foreground before the paste; the offsets shift it in tenths of a pixel. "
         "Strength scales the effect (above 100 % it is exaggerated), Range brings the values back into "
         "range, the luma mask lets the background show by brightness and the mask limits the effect.",
         "Copy keeps the composite; Paste puts it back as a layer, so several composites can be stacked."],
        rows_end=0.6)
    views = (place(0.01, 0.325, 0.015, 0.42, '<VELMORAVIEW ID="VwS1"></VELMORAVIEW>') + "\n" +
             place(0.33, 0.645, 0.015, 0.42, '<VELMORAVIEW ID="VwS2"></VELMORAVIEW>') + "\n" +
             place(0.01, 0.645, 0.43, 0.985, '<VELMORAVIEW ID="VwS3"></VELMORAVIEW>'))
    single = place(0.01, 0.645, 0.015, 0.985, '<VELMORAVIEW ID="VwSW"></VELMORAVIEW>')
    assert single in xml
    xml = xml.replace(single, views)
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApLy"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbLayer_MainForm.xml": layer()}
