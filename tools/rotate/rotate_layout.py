"""Rotate's form."""
from layout_builder import tool_form


def rotate():
    return tool_form(
        "FSRo", "Rotate",
        "turns the image, its mask and every tracked dataset by any angle; quarter turns are exact.",
        [(1, "Angle", "L", None)],
        [[("Bt90", "90"), ("Bt18", "180"), ("Bt27", "270")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Rotate turns the image by 0 to 359.9 degrees in steps of 0.1 degree.",
         "Turns by 90, 180 and 270 degrees move pixels only and lose nothing; any other angle resamples the "
         "image into a larger canvas with black corners, which you can crop away afterwards.",
         "Keep turns the mask and every tracked dataset by the same angle."])


LAYOUTS = {"Velmora_OrbRotate_MainForm.xml": rotate()}
