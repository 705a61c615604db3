#include "installer/base/icon_data.h"

#include "installer/base/base64.h"

namespace velmora {

// A 64 x 64 RGBA PNG: a rounded teal-to-indigo square with a white "V".
const char* const built_in_icon_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAACn0lEQVR42uWb/WvNURzH33/JPM5mNrOZzey6rl03kkgkkUgikUQS"
    "iSQSSSSSaNvddvfIHmyzB3/b24nsqW33fL7n6e6eV73qdOv7/rw/5+d7AA0q+ju4HoUJFQUVUkaKlt/Q08lyVGv5jflOlrNrL9/V"
    "xRhccflNHV2MySXLb/6WZ4wuXMBX9UOEzl/Ali95xui/5T93M2ax9VM3YxaVH3uYxOUkzQk9H5Uf1EFgMaR5oedj2/teSiyGNC/0"
    "fFS966WuukgyQ89H1dsCddUuIMgMPR/VbwrUVYIkN+RsVL/uo66iEoLckLOx/VUfJUqQZoeYiZqX/ZQoQZodYiZqXqiDUFGhBPk+"
    "Z2HH8wFKlZAk3+cs1D4bYBIllPIM1D4dZBJF5Up4BuqeDDKJUkot/7+oe6wOCRUVLKHsxWLnoyEmVUIpZS8W9Q+HaKKEkJmrifoH"
    "wzRRVDZg5mpi1/1hmirBZ5aOaLj3naZK8JmlIxruqoMFRcUdZkhF450ftKEElxlS0XhbHSwpWsDityZi960R2lKCzW9NRNPNEdpU"
    "gsk3tkTTjVHaVLSMwTe2xJ7ro7StK1x0RfO1MdrWFS66ovmqOjjQ+vKOeqLlyhhdaBtXPdFyeZwutH4Bjnpi76VxutIWLjui9eJP"
    "utIWLjui9YI6ONR4ecf9sO/8BF1qiut+aDs3QdcmxUc3tJ2dpGsTX4CHbkidmaQPpfjqhdTpKfpQfAGeemH/qSn6UhefnZA++Yu+"
    "1MVnJ6RPqINHiy7vuQ8OHJ+mT4vhuw8yx6YZwuWE6vH3H+OZozOM0fn3AgePzDBGFy7gsPohQpe8G2rPzTImV3w5ls3OMgbXfDuY"
    "bZ9jOav1evRQZo7lqOj9cC79m+Wk0UvyXEqFrEN1dvsD1Zgx1M8uIFkAAAAASUVORK5CYII=";

std::string built_in_icon_png()
{
    return base64_decode(built_in_icon_base64).value_or(std::string());
}

}  // namespace velmora
