"""Entropy boost's form."""
from layout_builder import tool_form, with_last_current


def entropy():
    return with_last_current(tool_form(
        "FSB2", "Entropy",
        "the entropy boost: luminance re-weighted by a map of each channel's local information content.",
        [(1, "Strength", "L", None), (2, "Mask fuzziness", "L", None), (3, "Mask strength", "L", None),
         (4, "Dark/light balance", "L", None),
         (1, "Entropy map resolution", "S", ["1/8 size", "1/4 size", "1/2 size"]),
         (2, "Channels", "S", ["All", "Red", "Red + Blue", "Red + Green", "Green", "Green + Blue", "Blue"])],
        [[("BtDo", "Do"), ("BtOr", "&language-buttonbefore;"), ("BtLa", "&language-buttonlast;"),
          ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")],
         [("BtP0", "Neutral"), ("BtP1", "Red"), ("BtP2", "Green"), ("BtP3", "Blue"), ("BtP4", "H-alpha")]],
        ["Entropy measures how much information each colour channel holds around every pixel. The boost "
         "brings forward the detail of the channels that carry more of it. Press Do to compute the entropy map "
         "at the chosen resolution; the other controls then update the preview at once.",
         "Strength sets how much of the boost is applied; the balance leans the result toward darker (left) or "
         "lighter (right) pixels. The self-made mask keeps the boost where it moves pixels toward mid grey; "
         "its fuzziness softens its edges. The presets pick the channels that drive the boost."]))


LAYOUTS = {"Velmora_OrbBoost2_MainForm.xml": entropy()}
