#!/usr/bin/env python3
"""Writes every layout into resources/: the splash, the main form with its
button grid, each tool's forms from its layout source
(tools/<tool>/<tool>_layout.py, a LAYOUTS dictionary of file name to text),
and a stand-in form (form id, title and Cancel) for every tool file no layout
source provides. Run by hand after a layout source changes:
    python3 scripts/make_layouts.py resources
"""
import glob
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from layout_builder import cell  # noqa: E402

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


def tool_layouts():
    """Every tool's layouts, from tools/*/*_layout.py."""
    files = {}
    for path in sorted(glob.glob(os.path.join(HERE, "..", "tools", "*", "*_layout.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for file, text in module.LAYOUTS.items():
            if file in files:
                raise SystemExit(f"{path}: {file} is also made by another layout source")
            files[file] = text
    return files


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "resources"
    files = {"Velmora_MainForm.xml": main_form(), "Velmora_Splash2.xml": splash()}
    tools = tool_layouts()
    for name, form_id, title in PLACEHOLDERS:
        if name not in tools:
            files[name] = placeholder(form_id, title)
    files.update(tools)
    for name, text in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
