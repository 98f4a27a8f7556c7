"""Type stubs of orvo.process (made by python/make_stubs.py from the operation table)."""
from typing import Any, Mapping, Optional, Sequence, Union

import numpy as np

OPERATIONS: list[dict]
NAMES: list[str]
CALC_ADD: int
CALC_AND: int
CALC_DARKER: int
CALC_DIFFERENCE: int
CALC_DIVIDE: int
CALC_LIGHTER: int
CALC_MULTIPLY: int
CALC_NAND: int
CALC_NOR: int
CALC_OR: int
CALC_SUBTRACT: int
CALC_XOR: int
DITHER_NONE: int
EDGES_HORIZONTAL: int
EDGES_VERTICAL: int
HORIZONTAL: int
INTERPOLATION_BILINEAR: int
INTERPOLATION_BSPLINE: int
INTERPOLATION_CUBIC: int
INTERPOLATION_NEAREST: int
METHOD_ERROR_DIFFUSION: int
METHOD_PATTERN: int
METHOD_THRESHOLD: int
MORPHOLOGY_KEEP_CLEAR: int
MORPHOLOGY_KEEP_SET: int
MORPHOLOGY_NONE: int
QUANTIZE_MEDIAN_CUT: int
QUANTIZE_POPULARITY: int
QUANTIZE_UNIFORM: int
RANK_LARGEST: int
RANK_SMALLEST: int
ROTATE_180: int
ROTATE_270: int
ROTATE_90: int
VERTICAL: int

def snake(name: str) -> str: ...

def resize(picture: np.ndarray, interpolation: Union[int, str] = ..., morphology: Union[int, str] = ..., *, width: Optional[int] = ..., height: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Scale the image to a new size (CmiResize)."""
    ...

def rotate(picture: np.ndarray, angle: Union[int, str] = ..., *, width: Optional[int] = ..., height: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Turn the image by any angle (counter-clockwise) (CmiRotate)."""
    ...

def rotate_arbitrary(picture: np.ndarray, angle: float = ..., *, width: Optional[int] = ..., height: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., interpolation: Union[int, str, None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """The library's CmiRotateArbitrary (CmiRotateArbitrary)."""
    ...

def flip(picture: np.ndarray, direction: Union[int, str] = ..., *, region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Mirror the image left to right or top to bottom (CmiFlip)."""
    ...

def skew(picture: np.ndarray, direction: Union[int, str] = ..., angle: float = ..., *, width: Optional[int] = ..., height: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., interpolation: Union[int, str, None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Slant the image horizontally or vertically (CmiSkew)."""
    ...

def subsample(picture: np.ndarray, source_x: int = ..., source_y: int = ..., target_x: int = ..., target_y: int = ..., interpolation: Union[int, str] = ..., morphology: Union[int, str] = ..., *, source_width: Optional[int] = ..., source_height: Optional[int] = ..., result_width: Optional[int] = ..., result_height: Optional[int] = ..., target_width: Optional[int] = ..., target_height: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Scale a rectangle of the image into a rectangle of a new canvas (CmiSubsample)."""
    ...

def constant(picture: np.ndarray, x: int = ..., y: int = ..., level: int = ..., level2: int = ..., level3: int = ..., *, width: Optional[int] = ..., height: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Fill a rectangle with a constant level (CmiConstant)."""
    ...

def mode_rgb_color(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Convert a palette, grey or bitmap image to full colour (CmiModeRGBColor)."""
    ...

def mode_grayscale(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Convert to 256 grey levels (CmiModeGrayscale)."""
    ...

def mode_bitmap(picture: np.ndarray, method: Union[int, str] = ..., threshold: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Convert to a two-colour bitmap (CmiModeBitmap)."""
    ...

def mode_indexed_color256(picture: np.ndarray, dither: Union[int, str] = ..., quantization: Union[int, str] = ..., level1: int = ..., level2: int = ..., level3: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Convert a full-colour image to 256 palette colours (CmiModeIndexedColor256)."""
    ...

def mode_indexed_color16(picture: np.ndarray, dither: Union[int, str] = ..., quantization: Union[int, str] = ..., level1: int = ..., level2: int = ..., level3: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Convert to 16 palette colours (CmiModeIndexedColor16)."""
    ...

def invert(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Invert the colours (CmiInvert)."""
    ...

def brightness_and_contrast(picture: np.ndarray, brightness: int = ..., contrast: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Change brightness and contrast (CmiBrightnessAndContrast)."""
    ...

def colour_balance(picture: np.ndarray, red: int = ..., green: int = ..., blue: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Shift the red, green and blue levels (CmiColourBalance)."""
    ...

def hue_saturation(picture: np.ndarray, hue: int = ..., saturation: int = ..., lightness: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Change hue, saturation and lightness (CmiHueSaturation)."""
    ...

def gamma_correction(picture: np.ndarray, gamma: float = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Gamma correction (CmiGammaCorrection)."""
    ...

def solarize(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Solarize (invert the light half of the levels) (CmiSolarize)."""
    ...

def equalize(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Equalize the histogram of a grey or full-colour image (CmiEqualize)."""
    ...

def convert(picture: np.ndarray, *, region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """The library's CmiConvert (CmiConvert)."""
    ...

def blend(picture: np.ndarray, other: np.ndarray, target: int = ..., ratio: float = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., region2: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Mix two images: ratio x IN + (1 - ratio) x the --with image (CmiBlend)."""
    ...

def calculate(picture: np.ndarray, other: np.ndarray, target: int = ..., operation: Union[int, str] = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., region2: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Combine two images sample by sample (CmiCalculate)."""
    ...

def blur(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """3 x 3 mean (CmiBlur)."""
    ...

def sharpen(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Sharpen (3 x pixel - 2 x the 3 x 3 mean) (CmiSharpen)."""
    ...

def median(picture: np.ndarray, size: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Median of a square window (CmiMedian)."""
    ...

def find_edges(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Dark edges on white (CmiFindEdges)."""
    ...

def edge_enhance(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Enhance edges (pixel x 5 minus its four neighbours) (CmiEdgeEnhance)."""
    ...

def edge_detection(picture: np.ndarray, direction: Union[int, str] = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Show edges of one direction (CmiEdgeDetection)."""
    ...

def pinch(picture: np.ndarray, amount: int = ..., *, region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., interpolation: Union[int, str, None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Pull the picture towards its centre or push it out (CmiPinch)."""
    ...

def spherize(picture: np.ndarray, direction: Union[int, str] = ..., amount: int = ..., *, region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., interpolation: Union[int, str, None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Wrap the picture around a sphere or a cylinder (CmiSpherize)."""
    ...

def rank_order(picture: np.ndarray, which: Union[int, str] = ..., size: int = ..., *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Largest or smallest sample of a square window (CmiRankOrder)."""
    ...

def emboss(picture: np.ndarray, *, mode: Optional[int] = ..., region: Optional[Sequence[int]] = ..., fill: Union[int, Sequence[int], None] = ..., options: Optional[Mapping[str, int]] = ...) -> np.ndarray:
    """Emboss (upper-left minus lower-right neighbour, on grey) (CmiEmboss)."""
    ...
