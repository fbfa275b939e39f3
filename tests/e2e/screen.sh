# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Reading pictures of the screen: pixels and their colours, and text read by
# tesseract. For what only the screen shows; what a program says it shows is
# read from its accessibility tree (tree.py). Needs ImageMagick and
# tesseract.

# screen_dark_pixels IMAGE GEOMETRY: the number of pixels darker than mid
# grey in the part of IMAGE given as an ImageMagick crop geometry (WxH+X+Y).
screen_dark_pixels() {
    convert "$1" -crop "$2" +repage -colorspace Gray -threshold 50% \
        -format '%[fx:round(w*h*(1-mean))]' info:
}

# screen_colours IMAGE GEOMETRY: the number of distinct colours there.
screen_colours() {
    convert "$1" -crop "$2" +repage -format '%k' info:
}

# screen_colour_pixels IMAGE GEOMETRY COLOUR [FUZZ]: the number of pixels
# there within FUZZ (8% unless given) of COLOUR (#RRGGBB).
screen_colour_pixels() {
    convert "$1" -crop "$2" +repage -fuzz "${4:-8%}" \
        -fill black +opaque "$3" -fill white -opaque "$3" \
        -colorspace Gray -format '%[fx:round(w*h*mean)]' info:
}

# screen_pixels_hash IMAGE GEOMETRY: a hash of the pixels there.
screen_pixels_hash() {
    convert "$1" -crop "$2" +repage -format '%#' info:
}


# screen_dark_row_runs IMAGE: the runs of rows of IMAGE that hold pixels
# darker than mid grey, top to bottom, one "FIRST LAST" line each.
screen_dark_row_runs() {
    local height
    height=$(identify -format '%h' "$1") || return 1
    convert "$1" -colorspace Gray -threshold 50% -scale "1x$height!" -depth 16 txt:- \
        | awk -F'[(),: ]+' '
            BEGIN { start = -1 }
            NR > 1 {
                if ($4 < 65535 && start < 0) start = $2
                if ($4 >= 65535 && start >= 0) { print start, $2 - 1; start = -1 }
            }
            END { if (start >= 0) print start, $2 }'
}

# screen_read_text IMAGE GEOMETRY #RRGGBB CHARACTERS: the line of text in
# that colour in that part of IMAGE, read by tesseract, which may only see
# CHARACTERS. The text is cut out by its colour, whatever lies behind it, and
# read at three heights around the one tesseract reads best (24 pixels: at
# 48, DejaVu Serif Bold's 5 read as a 3 one time in ten); what at least two
# of them read is the text. With no such majority, the three readings are
# given, joined by slashes.
screen_read_text() {
    local image=$1 geometry=$2 colour=$3 characters=$4
    local distance=$E2E_DIR/ocr-distance.png ready=$E2E_DIR/ocr-ready.png box
    local height scaled=()
    # Every pixel's distance from the text colour, its largest difference in
    # any channel: the text is black, anything else light.
    convert "$image" -crop "$geometry" +repage \
        \( +clone -fill "$colour" -colorize 100 \) -compose difference -composite \
        -separate -evaluate-sequence max "$distance" || return 1
    box=$(convert "$distance" -threshold 50% -negate -format '%@' info: 2>/dev/null)
    [[ $box =~ ^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$ && $box != 0x0* ]] || return 1
    # The three heights one above the other, read in one go.
    for height in 24 28 32; do
        scaled+=(\( "$distance" -crop "$box" +repage -bordercolor white -border 2
                 -resize "x$height" -threshold 50% -bordercolor white -border 24 \))
    done
    convert "${scaled[@]}" -background white -gravity west -append "$ready" || return 1
    OMP_THREAD_LIMIT=1 tesseract "$ready" - --psm 6 -c tessedit_char_whitelist="$characters" 2>/dev/null \
        | tr -d '[:blank:]' | sed '/^$/d' \
        | awk '{ read[NR] = $0; count[$0]++ }
            END {
                for (text in count) if (count[text] >= 2) { print text; exit }
                for (i = 1; i <= NR; i++) printf "%s%s", read[i], (i < NR ? "/" : "\n")
            }'
}

# screen_words IMAGE PSM: the words tesseract reads in IMAGE, in its page
# segmentation mode PSM: one "LINE X Y WIDTH HEIGHT WORD" line each, where LINE
# tells the lines apart and the box is the word's within IMAGE.
screen_words() {
    local image=$1 psm=$2 ready=$E2E_DIR/ocr-words.png
    convert "$image" -colorspace Gray -resize 300% -threshold 60% "$ready" || return 1
    OMP_THREAD_LIMIT=1 tesseract "$ready" - --psm "$psm" tsv 2>/dev/null \
        | awk -F'\t' 'NR > 1 && $1 == 5 && $12 != "" {
            print $3 "." $4 "." $5, int($7 / 3), int($8 / 3), int($9 / 3), int($10 / 3), $12 }'
}

# screen_find_word IMAGE WORD: where a person would click to hit WORD in
# IMAGE, dark text on a light ground: "X Y" within the image.
screen_find_word() {
    screen_words "$1" 11 | awk -v word="$2" '
        $6 == word { print $2 + int($4 / 2), $3 + int($5 / 2); found = 1; exit }
        END { exit !found }'
}

