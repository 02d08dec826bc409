"""The PSF generator's form: the aperture and its PSF side by side."""
from layout_builder import place, tool_form


def gen():
    xml = tool_form(
        "FSGn", "PSF Generator",
        "draws a telescope's entrance aperture and turns it into the point spread function the star synthesis uses.",
        [(1, "Aperture", "L", None), (2, "Focal length", "L", None), (3, "Sample size", "L", None),
         (4, "Spider vanes", "L", None), (5, "Vane thickness", "L", None), (6, "Vane end blocks", "L", None),
         (7, "Central obstruction", "L", None), (13, "Obstruction level", "L", None),
         (8, "Colour spread", "L", None), (9, "Rim blocks", "L", None), (":", "Mirror clips", "L", None),
         (";", "Mirror clip size", "L", None),
         (1, "Focuser tube", "S", ["No tube", "1.25 inch", "2 inch", "3 inch"]),
         ("<", "Tube intrusion", "L", None), ("=", "Tube angle", "L", None)],
        [[("BtNw", "Reflector"), ("BtRf", "Refractor"), ("BtKp", "Stop")]],
        ["The PSF generator models the entrance aperture of a telescope: its diameter and focal length, the "
         "central obstruction with its spider vanes and their end blocks, mirror clips, blocks along the rim and "
         "a focuser tube reaching into the light path. The left view shows the aperture, the right one the "
         "diffraction pattern it makes.",
         "Use renders the point spread function at the chosen sample size and takes it to the star synthesis. "
         "'Reflector' and 'Refractor' set a typical four-vane reflector and a clear aperture."],
        closing=(("BtCl", "Cancel"), ("BtUs", "Use")))
    xml = xml.replace('ID="LvS13"', 'ID="Lv13"').replace('ID="LbL13"', 'ID="LbLD"')
    one_view = place(0.01, 0.645, 0.015, 0.985, '<VELMORAVIEW ID="VwSW"></VELMORAVIEW>')
    assert one_view in xml
    views = (place(0.01, 0.3255, 0.25, 0.75, '<VELMORAVIEW ID="Vw01"></VELMORAVIEW>') + "\n" +
             place(0.3295, 0.645, 0.25, 0.75, '<VELMORAVIEW ID="Vw02"></VELMORAVIEW>'))
    xml = xml.replace(one_view, views)
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApGn"></APPLET>')
    return xml.replace("</FORM>", applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbGen_MainForm.xml": gen()}
