"""Local contrast's form."""
from layout_builder import tool_form


def contrast():
    return tool_form(
        "FmSC", "Contrast",
        "local contrast: every pixel stretched between envelopes that follow the darkest and brightest "
        "levels of its neighbourhood; Do builds the envelopes, the other controls recompose at once.",
        [(1, "Map size", "L", None), (3, "Locality", "L", None), (2, "Dark anomaly filter", "L", None),
         (1, "Stretch to", "S", ["Full scale", "Local maximum"]), (4, "Below envelope", "L", None),
         (2, "Darken", "S", ["Off", "Match mode and darken only"])],
        [[("BtDo", "Do"), ("BtOr", "&language-buttonbefore;")],
         [("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Contrast equalises brightness locally. 'Do' searches, on a reduced map, the darkest and the brightest "
         "level around every pixel within a disc and smooths them into two envelopes; every pixel is then "
         "stretched between them, and the result keeps the colour of the image.",
         "Map size and Locality set how far the envelopes look: a larger map follows finer structure, a higher "
         "locality a smaller disc. The dark anomaly filter keeps isolated dark pixels from pulling the lower "
         "envelope down. These controls need a new 'Do'.",
         "'Stretch to' stretches up to full scale or up to the local maximum; 'Below envelope' scales what falls "
         "below the lower envelope; 'Darken' matches the result's most common level to the image's and keeps "
         "the darker of the two. These recompose at once."])


LAYOUTS = {"Velmora_OrbContrast_MainForm.xml": contrast()}
