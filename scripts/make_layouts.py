#!/usr/bin/env python3
"""Writes the shell's layouts into resources/: the splash, the main form with
its button grid, and the stand-in forms of the tools that are not built yet
(form id, title and Cancel). Run by hand when the grid or a stand-in changes:
    python3 scripts/make_layouts.py resources
A tool that is built replaces its stand-in file with its own layout.
"""
import os
import sys

# The main form's buttons in the suggested workflow order, read left to
# right, top to bottom: (id, caption, icon).
MAIN_BUTTONS = [
    ("BtOp", "Open", "btn_open"), ("BtSv", "Save", "btn_save"), ("BtUn", "Undo", "btn_undo"),
    ("BtLR", "LRGB", "btn_lrgb"),
    ("BtAD", "AutoDev", "btn_autodev"), ("BSBi", "Bin", "btn_bin"), ("BSCr", "Crop", "btn_crop"),
    ("BtSW", "Wipe", "btn_wipe"),
    ("BtSU", "Develop", "btn_develop"), ("BtSC", "Contrast", "btn_contrast"), ("BtSB", "HDR", "btn_hdr"),
    ("BtSh", "Sharp", "btn_sharp"),
    ("BtDe", "Decon", "btn_decon"), ("BtCo", "Color", "btn_color"), ("BCon", "Track", "btn_track"),
    ("BTrU", "Restore", "btn_restore"),
    ("BtBS", "Entropy", "btn_entropy"), ("Bt3D", "Life", "btn_life"), ("BtFF", "Flux", "btn_flux"),
    ("BtSS", "Stereo", "btn_stereo"),
    ("BSLe", "Lens", "btn_lens"), ("BtRt", "Rotate", "btn_rotate"), ("BtMH", "Mirror H", "btn_mirrorh"),
    ("BtMV", "Mirror V", "btn_mirrorv"),
    ("BtMs", "Mask", "btn_mask"), ("BtLy", "Layer", "btn_layer"), ("BSBo", "Boost", "btn_boost"),
    ("BtHe", "Heal", "btn_heal"),
    ("BtRn", "Repair", "btn_repair"), ("BShr", "Shrink", "btn_shrink"), ("BtSy", "Synth", "btn_synth"),
    ("BtGn", "Grain", "btn_grain"),
    ("BStr", "Stretch", "btn_stretch"), ("BtWv", "Wavelet", "btn_wavelet"), ("BtDv", "Denoise", "btn_denoise"),
    ("BtSP", "Help", "btn_help"),
    ("BtZ-", "Zoom -", "btn_zoomout"), ("BtZ+", "Zoom +", "btn_zoomin"),
]
COLUMNS = 4

# Stand-in forms: (file, form id, title).
PLACEHOLDERS = [
    ("Velmora_OrbBin_MainForm.xml", "FSBi", "Bin"),
    ("Velmora_OrbBoost_MainForm.xml", "FSBo", "Boost"),
    ("Velmora_OrbBoost2_MainForm.xml", "FSB2", "Entropy"),
    ("Velmora_OrbBright_MainForm.xml", "FmSB", "HDR"),
    ("Velmora_OrbColor_MainForm.xml", "FSCo", "Color"),
    ("Velmora_OrbContrast_MainForm.xml", "FmSC", "Contrast"),
    ("Velmora_OrbCrop_MainForm.xml", "FSCr", "Crop"),
    ("Velmora_OrbDecon_MainForm.xml", "FmDe", "Decon"),
    ("Velmora_OrbDenoise2_MainForm.xml", "FSDv", "Denoise"),
    ("Velmora_OrbExtract_MainForm.xml", "FSEx", "Mask Generator"),
    ("Velmora_OrbExtract_TouchUp.xml", "FSE2", "Mask Editor"),
    ("Velmora_OrbFrac_Setup.xml", "FSFF", "Flux Setup"),
    ("Velmora_OrbFrac_MainForm.xml", "FSSF", "Flux"),
    ("Velmora_OrbGen_MainForm.xml", "FSGn", "PSF Generator"),
    ("Velmora_OrbHeal_MainForm.xml", "FmHe", "Heal"),
    ("Velmora_OrbLayer_MainForm.xml", "FSLy", "Layer"),
    ("Velmora_OrbLens_MainForm.xml", "FSLe", "Lens"),
    ("Velmora_OrbLife_MainForm.xml", "Fm3D", "Life"),
    ("Velmora_OrbLRGB_MainForm.xml", "FSLR", "LRGB"),
    ("Velmora_OrbRotate_MainForm.xml", "FSRo", "Rotate"),
    ("Velmora_OrbRound_MainForm.xml", "FSRn", "Repair"),
    ("Velmora_OrbSharp_Setup.xml", "FSWs", "Sharp Setup"),
    ("Velmora_OrbSharp_MainForm.xml", "FSWS", "Sharp"),
    ("Velmora_OrbShrink_MainForm.xml", "FShr", "Shrink"),
    ("Velmora_OrbStereo_MainForm.xml", "FSSS", "Stereo"),
    ("Velmora_OrbSynth_MainForm.xml", "FmSy", "Synth"),
    ("Velmora_OrbWavelet_Setup.xml", "FSW2", "Denoise Setup"),
    ("Velmora_OrbWavelet_MainForm.xml", "FSWv", "Denoise"),
    ("Velmora_OrbWipe_MainForm.xml", "FmSW", "Wipe"),
]


def units(fraction):
    """A grid line in 1/32768 of the parent (the layouts take raw units)."""
    return str(int(round(fraction * 32768)))


def cell(x0, x1, y0, y1, inner):
    """A layout whose centre cell is the given fraction of its parent."""
    return (f'<LAYOUT TopLeftX="{units(x0)}" BottomRightX="{units(x1)}" TopLeftY="{units(y0)}" '
            f'BottomRightY="{units(y1)}"><LAYOUT>{inner}</LAYOUT></LAYOUT>')


def main_form():
    rows = (len(MAIN_BUTTONS) + COLUMNS - 1) // COLUMNS
    grid = []
    for k, (bid, caption, icon) in enumerate(MAIN_BUTTONS):
        c, r = k % COLUMNS, k // COLUMNS
        button = (f'<LAYOUT TopLeftX="4%" BottomRightX="96%" TopLeftY="5%" BottomRightY="95%">'
                  f'<LAYOUT><BUTTON ID="{bid}" Text="{caption}" TextAlign="Bottom" Resource="{icon}.tki">'
                  f'</BUTTON></LAYOUT></LAYOUT>')
        grid.append("      " + cell(c / COLUMNS, (c + 1) / COLUMNS, r / rows, (r + 1) / rows, button))
    return "\n".join([
        "<!-- The main form: title bar, the picture view of the current image and the tools",
        "     as a suggested workflow, read left to right, top to bottom. -->",
        '<FORM ID="MFrm">',
        '  <LAYOUT ID="MBkg"><LABEL Text=""></LABEL></LAYOUT>',
        '  <LAYOUT TopLeftY="5%" BottomRightY="100%" MinTopLeftPixelsY="&system-minimalobjectsizepixels;">',
        '    <LAYOUT Quadrant="North" TopLeftX="2%" BottomRightX="70%">',
        '      <LAYOUT Quadrant="Center"><LABEL ID="LbTi" Text="No Image" Align="Left"></LABEL></LAYOUT>',
        '      <LAYOUT Quadrant="East" TopLeftX="0%" BottomRightX="50%">',
        '        <LAYOUT Quadrant="Center"><LABEL ID="LbZP" Text="" Align="Right"></LABEL></LAYOUT>',
        '        <LAYOUT Quadrant="East"><LABEL ID="LbVr" Text="" Align="Center"></LABEL></LAYOUT>',
        '      </LAYOUT>',
        '    </LAYOUT>',
        '    <LAYOUT Quadrant="Center" TopLeftX="0%" BottomRightX="60%">',
        '      <LAYOUT Quadrant="Center" TopLeftX="1%" BottomRightX="99%" TopLeftY="1%" BottomRightY="99%">',
        '        <LAYOUT Quadrant="Center"><VELMORAVIEW ID="View"></VELMORAVIEW></LAYOUT>',
        '      </LAYOUT>',
        '      <LAYOUT Quadrant="East" TopLeftX="1%" BottomRightX="99%" TopLeftY="0%" BottomRightY="99%">',
        '        <LAYOUT Quadrant="Center">',
        *grid,
        '        </LAYOUT>',
        '      </LAYOUT>',
        '    </LAYOUT>',
        '  </LAYOUT>',
        '  <LAYOUT><APPLET ID="VMAp"></APPLET></LAYOUT>',
        '</FORM>',
        "",
    ])


def splash():
    return "\n".join([
        "<!-- The splash: the picture, the program's name, what it is for, and a status line. -->",
        '<FORM ID="Spsh">',
        '  <LAYOUT ID="SBkg"><LABEL Text=""></LABEL></LAYOUT>',
        '  <LAYOUT TopLeftY="8%" BottomRightY="84%">',
        '    <LAYOUT Quadrant="North"><LABEL ID="LbNm" Text="Velmora" Align="Center"></LABEL></LAYOUT>',
        '    <LAYOUT Quadrant="Center" TopLeftX="10%" BottomRightX="90%">',
        '      <LAYOUT Quadrant="Center"><VELMORAVIEW ID="View"></VELMORAVIEW></LAYOUT>',
        '    </LAYOUT>',
        '    <LAYOUT Quadrant="South" TopLeftY="0%" BottomRightY="50%">',
        '      <LAYOUT Quadrant="Center"><LABEL ID="LbAb" Text="Post-processing for stacked, still-linear '
        'deep-sky images" Align="Center"></LABEL></LAYOUT>',
        '      <LAYOUT Quadrant="South" TopLeftY="0%" BottomRightY="70%">',
        '        <LAYOUT Quadrant="Center"><LABEL ID="LbSt" Text="" Align="Center"></LABEL></LAYOUT>',
        '      </LAYOUT>',
        '    </LAYOUT>',
        '  </LAYOUT>',
        '  <LAYOUT><APPLET ID="VMSp"></APPLET></LAYOUT>',
        '</FORM>',
        "",
    ])


def placeholder(form_id, title):
    return "\n".join([
        f"<!-- {title}: not built yet; the form offers Cancel only. -->",
        f'<FORM ID="{form_id}">',
        '  <LAYOUT><LABEL Text=""></LABEL></LAYOUT>',
        '  <LAYOUT TopLeftY="8%" BottomRightY="88%" TopLeftX="10%" BottomRightX="90%">',
        f'    <LAYOUT Quadrant="North"><LABEL ID="LbTi" Text="{title}" Align="Center"></LABEL></LAYOUT>',
        '    <LAYOUT Quadrant="Center"><LABEL ID="LbNb" Text="This tool is not available yet." '
        'Align="Center"></LABEL></LAYOUT>',
        '    <LAYOUT Quadrant="South" TopLeftX="35%" BottomRightX="65%" TopLeftY="20%" BottomRightY="80%">',
        '      <LAYOUT Quadrant="Center"><BUTTON ID="BtCl" Text="Cancel"></BUTTON></LAYOUT>',
        '    </LAYOUT>',
        '  </LAYOUT>',
        '</FORM>',
        "",
    ])


def place(x0, x1, y0, y1, widget):
    """A widget in the rectangle given as fractions of the form."""
    return "  " + cell(x0, x1, y0, y1, widget)


def esc(text):
    return text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def button(bid, caption):
    return f'<BUTTON ID="{bid}" Text="{caption}"></BUTTON>'


# The look every tool form follows: the picture view on the left with the
# status text under it, the controls on the right. Each setter and selector
# row has its name on the left (the parameter log's name for it) and the
# control on the right; the action buttons sit under the rows, Cancel and
# Keep at the bottom right, the info buttons ("?") top right.
PANEL_X0, PANEL_X1 = 0.655, 0.99
LABEL_SPLIT = 0.40  # share of the panel taken by a row's name


def tool_form(form_id, title, about, rows, buttons, infos, extra_panel=None, status_id=None):
    """rows: (number, name, 'L' setter or 'S' selector, items); buttons: rows
    of (id, caption); infos: help texts of BtI0, BtI1, ... in order."""
    out = [f"<!-- {title}: {about} -->"]
    out.append('<ENTITY REFERENCE="language-buttonbefore" STRING="Before"></ENTITY>')
    out.append('<ENTITY REFERENCE="language-buttonafter" STRING="After"></ENTITY>')
    for k, text in enumerate(infos):
        out.append(f'<ENTITY REFERENCE="language-info{k}" STRING="{esc(text)}"></ENTITY>')
    out.append(f'<FORM ID="{form_id}">')
    out.append('  <LAYOUT><LABEL Text=""></LABEL></LAYOUT>')
    view_y1 = 0.93 if status_id else 0.985
    out.append(place(0.01, 0.645, 0.015, view_y1, '<VELMORAVIEW ID="VwSW"></VELMORAVIEW>'))
    if status_id:
        out.append(place(0.01, 0.645, 0.94, 0.985, f'<LABEL ID="{status_id}" Text="" Align="Left"></LABEL>'))
    px0, px1 = PANEL_X0, PANEL_X1
    width = px1 - px0
    # Title, zoom label and info buttons.
    info_w = 0.03
    info_x1 = px1
    info_x0 = info_x1 - info_w * len(infos) - 0.004 * (len(infos) - 1)
    out.append(place(px0, info_x0 - 0.01, 0.015, 0.06, f'<LABEL ID="LbTi" Text="{title}" Align="Left"></LABEL>'))
    for k in range(len(infos)):
        x0 = info_x0 + k * (info_w + 0.004)
        out.append(place(x0, x0 + info_w, 0.015, 0.06, button(f"BtI{k}", "?")))
    out.append(place(px0, px1, 0.065, 0.1, '<LABEL ID="LbZP" Text="" Align="Left"></LABEL>'))
    y = 0.11
    if extra_panel:
        h, widget = extra_panel
        out.append(place(px0, px1, y, y + h, widget))
        y += h + 0.01
    row_h = min(0.068, (0.74 - y) / max(len(rows), 1))
    for number, name, kind, items in rows:
        lab = "LbL" if kind == "L" else "LbS"
        out.append(place(px0, px0 + width * LABEL_SPLIT, y, y + row_h * 0.9,
                         f'<LABEL ID="{lab}{number}" Text="{name}" Align="Left"></LABEL>'))
        if kind == "L":
            widget = f'<LEVELSETTER ID="LvS{number}"></LEVELSETTER>'
        else:
            widget = f'<SELECTOR ID="SlS{number}"' + "".join(f' Item="{i}"' for i in items) + '></SELECTOR>'
        out.append(place(px0 + width * (LABEL_SPLIT + 0.02), px1, y + row_h * 0.08, y + row_h * 0.92, widget))
        y += row_h
    y = max(y + 0.01, 0.75)
    bh = 0.06
    for line in buttons:
        n = len(line)
        gap = 0.008
        bw = (width - gap * (n - 1)) / n
        for k, (bid, caption) in enumerate(line):
            x0 = px0 + k * (bw + gap)
            out.append(place(x0, x0 + bw, y, y + bh, button(bid, caption)))
        y += bh + 0.01
    half = (width - 0.01) / 2
    out.append(place(px0, px0 + half, 0.915, 0.985, button("BtCl", "Cancel")))
    out.append(place(px1 - half, px1, 0.915, 0.985, button("BtKp", "Keep")))
    out.append("</FORM>")
    out.append("")
    return "\n".join(out)


def autodev():
    return tool_form(
        "FSAD", "AutoDev",
        "the automatic global stretch, with an optional region of interest dragged in the view.",
        [(1, "Detail size", "L", None), (7, "Gamma", "L", None), (8, "Final pass", "L", None),
         (2, "Outside RoI weight", "L", None), (3, "RoI left", "L", None), (4, "RoI top", "L", None),
         (5, "RoI right", "L", None), (6, "RoI bottom", "L", None)],
        [[("BtAl", "No RoI"), ("BtRs", "Reset"), ("BtOr", "&language-buttonbefore;")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["AutoDev stretches linear data with one global curve that gives detail-rich levels more of the output "
         "range. Drag a box in the picture to optimise the stretch for that region; 'No RoI' uses the whole "
         "image again. Detail size sets the scale of the detail that counts, Gamma the overall brightness, "
         "Final pass how much of the last colour pass is applied."],
        status_id="LbSz")


def develop():
    return tool_form(
        "FSCu", "Develop",
        "the manual global stretch: black and white points, a power or digital-development curve, colour "
        "weights and a pedestal, with the histogram of the result.",
        [(1, "Gamma", "L", None), (4, "Digital development", "L", None), (9, "Black/white blur", "L", None),
         (1, "White point", "S", ["Full scale", "From data"]), (8, "Shadow keep", "L", None),
         (2, "Pedestal", "L", None), (7, "Red weight", "L", None), (6, "Green weight", "L", None),
         (5, "Blue weight", "L", None)],
        [[("BtDe", "Auto DDP"), ("BtRs", "Reset"), ("BtOr", "&language-buttonbefore;")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Develop stretches linear data by hand: the black and white points are found on a blurred copy, then "
         "each colour plane passes through a power curve (Gamma) or a digital-development curve.",
         "Digital development lifts faint levels strongly while it keeps bright stars from burning out; "
         "'Auto DDP' picks a level from the result's most common brightness.",
         "Colour weights change the colour balance while the brightness follows the weighted sum; the "
         "pedestal lifts the black level."],
        extra_panel=(0.13, '<VELMORAHISTOGRAM ID="HsCl" NumBins="256"></VELMORAHISTOGRAM>'))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "resources"
    files = {"Velmora_MainForm.xml": main_form(), "Velmora_Splash2.xml": splash(),
             "Velmora_OrbAutodev_MainForm.xml": autodev(), "Velmora_OrbCurve_MainForm.xml": develop()}
    for name, form_id, title in PLACEHOLDERS:
        files[name] = placeholder(form_id, title)
    for name, text in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
