"""LRGB's form: the preview, four frame loaders with their files and exposures, the composite mode."""
from layout_builder import PANEL_X0, PANEL_X1, place, tool_form

MODES = ["RGB only", "Mono of RGB", "L + RGB", "Synthetic L", "Synthetic L (mono)", "Synthetic L, green x2",
         "Synthetic L, green x2 (mono)", "Bicolor, synthetic L", "Bicolor, synthetic L, green x2"]
SYNTHESIS = ["Fill missing channels", "Off"]


def lrgb():
    xml = tool_form(
        "FSLR", "LRGB",
        "composes one color image from separately stacked luminance, red, green and blue frames, weighted "
        "by their exposure times, with a synthetic luminance by the composite mode.",
        [(1, "L exposure", "L", None), (4, "R exposure", "L", None), (3, "G exposure", "L", None),
         (2, "B exposure", "L", None), (1, "Composite", "S", MODES), (2, "Synthesis", "S", SYNTHESIS)],
        [[("BtOL", "Load L..."), ("BtOR", "Load R..."), ("BtOG", "Load G..."), ("BtOB", "Load B...")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["LRGB composes a color image from mono frames stacked separately: load a luminance frame and the "
         "red, green and blue frames (binned 2x2 color frames are scaled up to the luminance's size).",
         "The exposure times weigh each frame in the synthetic luminance. Modes that set the color aside "
         "keep a mono luminance whose color returns later; Keep starts a new dataset 'NewComposite.tiff'."])
    labels = []
    y = 0.53
    for ident, name in (("LbLu", "L"), ("LbRd", "R"), ("LbGr", "G"), ("LbBl", "B")):
        labels.append(place(PANEL_X0, PANEL_X0 + 0.03, y, y + 0.045, f'<LABEL Text="{name}:" Align="Left"></LABEL>'))
        labels.append(place(PANEL_X0 + 0.035, PANEL_X1, y, y + 0.045,
                            f'<LABEL ID="{ident}" Text="None" Align="Left"></LABEL>'))
        y += 0.05
    applet = place(0.0, 0.001, 0.0, 0.001, '<APPLET ID="ApLR"></APPLET>')
    return xml.replace("</FORM>", "\n".join(labels) + "\n" + applet + "\n</FORM>")


LAYOUTS = {"Velmora_OrbLRGB_MainForm.xml": lrgb()}
