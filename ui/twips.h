#pragma once

#include <QRect>

// The windows are laid out in twips (1/1440 inch): 15 twips make one pixel at 96 dots per inch.
constexpr int twips(int t) {
    return (t + 7) / 15;
}

constexpr QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twips(left), twips(top), twips(width), twips(height));
}
