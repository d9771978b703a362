/*
 * Prints the program's help on standard output: a title, a usage line with the program's name,
 * then a fixed table of text lines in the order they stand. The table is plain text that nothing
 * here parses. The ranges, defaults and dependencies it states, such as -t1 needing -3, are only
 * told to the user, and changing them here changes no behaviour. Nothing is allocated and no state
 * is kept, so the text can be printed at any point of a run and more than once.
 */
#include "clisettings.h"

#include <cstdio>

namespace {

// The usage text after its "Usage:" line; every option shown is one the scan reads, with
// examples that take effect as written.
const char *const kOptionLines[] = {
    "",
    "Command line arguments:",
    "",
    "-0\tCombination of the source images with Average",
    "-1\tCombination of the source images with Fusion/Auto",
    "",
    "-2\tCombination of the source images with Fusion/Natural",
    "-2a\tAccentuation for method \"Natural\" e.g. -2a 0.5  (valid values vary between -10 and 10)",
    "-2b\tBlending Point for method \"Natural\" e.g. -2b 0.5  (valid values vary between -10 and 10)",
    "-2c\tColor Saturation for method \"Natural\" e.g. -2c 2  (whole numbers; valid values vary between -10 and 10)",
    "-2h\tSharpness for method \"Natural\" e.g. -2h 0.5  (valid values vary between 0 and 10)",
    "-2k\tBlack Point for method \"Natural\" e.g. -2k 0.5  (valid values vary between 0 and 10)",
    "-2m\tMidtone for method \"Natural\" e.g. -2m 0.5  (valid values vary between -10 and 10)",
    "-2s\tShadows for method \"Natural\" e.g. -2s 0.5  (valid values vary between -10 and 10)",
    "-2w\tWhite Point for method \"Natural\" e.g. -2w 0.5  (valid values vary between 0 and 10)",
    "",
    "-4\tCombination of the source images with Fusion/Intensive",
    "-4c\tColor Saturation for method \"Intensive\" e.g. -4c 0.5  (valid values vary between -10 and 10)",
    "-4r\tRadius for method \"Intensive\" e.g. -4r 30  (valid values vary between 10 and 70)",
    "-4s\tStrength for method \"Intensive\" e.g. -4s 0.5  (valid values vary between -10 and 10)",
    "",
    "",
    "-3\tMerge of the source images into an HDR image (by default saved in Radiance \".hdr\" format)",
    "-h\tHDR saving options: -h \"exr\" will save the HDR image in the OpenEXR format, -h \"remove\" will remove "
    "the HDR image after having tone mapped it.",
    "-mk Keep HDR image in memory and don't save it.  Applies only if used with -h remove",
    "-e\tEV spacing for merging to HDR when exposure information not found on source files, e.g. -e 2.0 for "
    "images with a two EVs difference between them.",
    "-g\tAttempt to reduce ghosting artifacts e.g. -g 50  (valid values vary between 0 and 100)",
    "-cu\tTonal curve for HDR generation. Options are -cu 0 for tonal curve of ICC profiles of source images "
    "(default), -cu 1 for attempting to recover tone curve applied",
    "-wb\tColor temperature for RAW conversion when source images are RAW files, e.g. -wb 7500",
    "-mh\tMerge to HDR image strip by strip instead of loading the whole source files in memory. Requires option "
    "-3 and TIFF files as source. Alignment and ghosting reducing options will be disabled",
    "-md\tUse scratch disk option for Dozevev Urudiruz and Fusion/Natural methods (reduces needed memory by a "
    "factor of 3). This option is automatically enabled if -mh option is used.",
    "-mp Specify maximum number of CPUs to use when processing images - e.g. -mp 4 to use up to 4 CPUs (1 to 32)",
    "-sd\tScratch directory to use for the temporary files when required (without this option the standard "
    "temp directory will be used), e.g. -sd /var/tmp",
    "",
    "-a1\tAlignment of the source images by correcting shifts prior to combining them",
    "-a2 Alignment of the source images by matching features",
    "-a3 Alignment of the source images by matching features, without perspective correction",
    "-a1n\t(or -a2n or -a3n) Align images but do not crop the aligned results",
    "-a1s\t(or -a2s or -a3s) Align images and save the aligned results",
    "-a1ns\t(or -a2ns or -a3ns) Align images without cropping the aligned results, and save the aligned results",
    "-am Maximum shift between the images that will be considered when aligning, as a percentage of image "
    "width/height - e.g. -am 20 to allow an image to be shifted by 20% of its size with respect to the others",
    "",
    "-t1\tTone map HDR image with \"Dozevev Urudiruz\" (requires option -3)",
    "-t2\tTone map HDR image with \"Vedu Veduvivodu\" (requires option -3)",
    "-x1\tSettings file in XMP format for tone mapping method \"Dozevev Urudiruz\", .e.g. -x1 "
    "EnhancerSettings.xmp",
    "-x2\tSettings file in XMP format for tone mapping method \"Vedu Veduvivodu\", .e.g. -x2 "
    "CompressorSettings.xmp",
    "-x Settings file in XMP format, for any fusion or tone mapping method .e.g. -x Natural.xmp",
    "",
    "-co\tOutput color space when source images are RAW files. Options are -co 0 for sRGB, -co 1 for AdobeRGB "
    "(default), -co 2 for ProPhotoRGB",
    "-bi\tBit-depth of result image when saving as tif: -bi 8 for 8 bits/channel, -bi 16 for 16/bits channel",
    "-p\tResult image is a 360 degree panorama intended to be viewed in a panorama viewer - useful for methods "
    "Dozevev Urudiruz and Fusion/Natural only.",
    "-ca\tReduce Chromatic Aberattions",
    "-no\tReduce Noise: -no0 to reduce noise in underexposed photos, -no1 for normal and underexposed photos, "
    "-no2 for all photos, -no9 for merged image noise reduction",
    "-nr Noise reduction strength for -no0, -no1 and -no2 options - e.g. -nr 100 (valid values vary between 50 "
    "and 150)",
    "-tr\tConsider files with the .tif extension coming from the Canon 1Ds and Phase One P45 as RAW files",
    "",
    "-d\tDestination path for the resulting image, including the last \"/\" character if applicable. E.g. -d "
    "/home/me/images/",
    "-n\tNaming options for the resulting images. Options are -n 0 for resulting name starting with name of "
    "first image in the set (default), -n 1 for name starting with set number, -n 2 for shortened version "
    "starting with set number, -n 3 for name ending with set number and -n 4 for shortened version ending with "
    "set number. In the case of 1, 2, 3 or 4 set number has to be given with argument -q, e.g. -q 3",
    "-ns\tNaming options for the resulting images (same as above) and appended suffix. E.g. -ns 0 trial1.",
    "-o\tName of the resulting image (without the extension)",
    "-s\tResulting image saved in a format different from the one of the source images. Options are: -s tif or "
    "-s jpg",
    "-j\tJpeg quality for resulting image saved in the JPEG format, e.g. -j 90 (default is 100)",
    "-k  Tag saved files with this keyword",
    "-lc Automatic lens correction of RAW images if the camera and lens used to take the photo can be "
    "determined with certainty, and lens correction information is available",
    "-rs\tResize resulting image: long edge, short edge, and 1 to compute the short edge from the proportions "
    "(0 to take it as given) e.g. -rs 1024 768 0 to resize the image to 1024x768",
    "",
    "",
    "-sa Sharpening Amount, e.g. -sa 50 (valid values vary between 0 and 150)",
    "-sr Sharpening Radius (only works if -sa is greater than 0), e.g. -sr 0.9 (valid values vary between 0.5 "
    "and 3)",
    "-st Sharpening Threshold (only works if -sa is greater than 0), e.g. -st 2 (valid values vary between 0 "
    "and 20)",
    "-ch Contrast adjustment for highlights, e.g. -ch 10 (valid values vary between 0 and 100)",
    "-cl Contrast adjustment for lights, e.g. -cl 10 (valid values vary between 0 and 100)",
    "-cd Contrast adjustment for darks, e.g. -cd -10 (valid values vary between -100 and 0)",
    "-cs Contrast adjustment for shadows, e.g. -cs -10 (valid values vary between -100 and 0)",
};

}  // namespace

// Returns normally after printing, so ending the program and choosing its exit status stay with
// the caller. appName must be a NUL-terminated string, since it goes straight to a %s; with
// "vantelo-cli" the third line printed is "Usage: vantelo-cli [arguments] source-images". The text
// goes through stdio and is not flushed here: it keeps its order with other printf output, but a
// caller that ends the process with _exit has to flush it first.
void showOptions(const char *appName) {
  // The name is passed as an argument and is not part of the format, so a percent sign in the path
  // the program was started by is printed as it is. The two newlines after the title leave one
  // blank line. The blank line below the usage line comes from the table, whose first entry is an
  // empty string.
  std::printf("Vantelo Command Line utility\n\nUsage: %s [arguments] source-images\n", appName);
  // The loop takes its length from the array, so a new option needs only a new entry. The text
  // must go through "%s\n": the -am entry contains "20% of its size", and used as a format its "%
  // o" would be read as a conversion without an argument. Long entries are adjacent literals that
  // the compiler joins, so a piece ends in a space where words would run together. A comma between
  // two pieces would print them as two lines, and a comma missing between two entries would merge
  // two options without a compile error.
  for (const char *line : kOptionLines) std::printf("%s\n", line);
}
