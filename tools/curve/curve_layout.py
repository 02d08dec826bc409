"""Develop's form."""
from layout_builder import tool_form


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


LAYOUTS = {"Velmora_OrbCurve_MainForm.xml": develop()}
