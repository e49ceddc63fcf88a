// The supershape stamp's parameters with their defaults (see supershape.h).
#include "project/supershape.h"

float pshape_size = 1.0f;
float pshape_angle = 0.0f;
float pshape_aspect = 0.5f;
int32_t pshape_continuous = 0;
float pshape_sides = 3.0f;
float pshape_quality = 0.5f;
int32_t pshape_center = 0;
float pshape_ratio = 0.5f;
float pshape_cycles = 2.0f;
float pshape_dilate = 2.0f;
float pshape_func1 = 2.0f;
float pshape_func2 = 2.0f;

supershape_params supershape_current()
{
    return {pshape_ratio, pshape_cycles, pshape_dilate, pshape_func1, pshape_func2,
            pshape_aspect, pshape_angle, pshape_size, pshape_center};
}

int supershape_samples(int smooth)
{
    if (pshape_continuous)
        return smooth;
    // Checked as a float: a count beyond an int has no integer part to take.
    if (!(pshape_sides >= 1.0f && pshape_sides < (float)supershape_maxsamples + 1.0f))
        return 0;
    return (int)pshape_sides;
}
