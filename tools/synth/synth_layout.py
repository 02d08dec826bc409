"""The star synthesis' form."""
from layout_builder import place, tool_form


def synth():
    xml = tool_form(
        "FmSy", "Star Synthesis",
        "replaces the masked stars by copies of a generated point spread function on the healed background.",
        [(1, "Star mask growth", "L", None), (4, "Field of view", "L", None), (5, "PSF rotation", "L", None),
         (7, "Colour floor", "L", None), (9, "Detection boost", "L", None), (2, "Star brightness", "L", None),
         (3, "Current image blend", "L", None), (6, "Star blur", "L", None), (8, "Star gamma", "L", None),
         (1, "Composite", "S", ["Screen on healed", "Lighten on healed", "Add on healed", "Screen on current",
                                "Lighten on current", "Add on current", "Subtract from current"])],
        [[("BtDo", "Do"), ("BtEd", "Edit mask"), ("BtOr", "&language-buttonbefore;")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Star synthesis heals the stars of the star mask out of the image, measures every star (position, "
         "size, brightness and colour) and draws it anew from the point spread function made in the PSF "
         "generator. The first five controls need Do; the others update the preview at once.",
         "The field of view is the angle the image's diagonal spans: it sets how large the PSF is drawn. "
         "The composite puts the synthetic stars on the healed background or on the current image."],
        closing=(("BtGn", "Back to PSF"), ("BtKp", "Keep")))
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApSy"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbSynth_MainForm.xml": synth()}
