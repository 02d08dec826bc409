"""Star repair's form."""
from layout_builder import tool_form


def repair():
    return tool_form(
        "FSRn", "Repair",
        "star repair: stars inside the star mask are healed away and rebuilt as circular stars.",
        [(1, "Mask grow", "L", None),
         (1, "Warp directions", "S", ["16", "32", "64"]),
         (2, "Upscaling", "S", ["x 2", "x 4", "x 8", "x 16"]),
         (3, "Detection", "S", ["Core fit", "Weighted centroid", "Brightest pixel", "Debloom"])],
        [[("BtDo", "Do"), ("BtMs", "Mask"), ("BtOr", "&language-buttonbefore;"),
          ("BtZ-", "Zoom -"), ("BtZ+", "Zoom +")]],
        ["Repair makes misshapen stars round: every star inside the star mask is healed away and rebuilt as a "
         "circular star from its own pixels. It needs a star mask: in the Mask editor click 'Auto', 'Stars' "
         "and 'Do'. Press Do to run; Do lights up while the settings differ from those of the last run.",
         "Mask grow widens the mask around each star before detection. Core fit finds the peak of each star "
         "and warps its rim onto a circle (with the chosen number of directions); weighted centroid and "
         "brightest pixel rebuild each mask blob around its centre from rings; debloom ignores vertical "
         "blooming streaks. Upscaling sets how finely the stars are rebuilt (larger is slower)."])


LAYOUTS = {"Velmora_OrbRound_MainForm.xml": repair()}
