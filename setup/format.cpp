// vsprintf and its number routine, with printf and sprintf on top.
#include "setup/format.h"

#include "lib/freestanding.h"
#include "setup/console.h"

namespace setup {

namespace {

// Where the characters go: a buffer, or, without one, straight to the
// console, so that printf keeps no buffer on the setup's small stack.
// Characters beyond the room are dropped. The unbounded writers (vsprintf,
// format_number) use all ones as their room.
struct output {
    char *position; // null: the console
    uint32_t room;  // characters that may still go out, NUL excluded
    int count;      // characters gone out

    void put(char ch)
    {
        if (!room)
            return;
        --room;
        ++count;
        if (position)
            *position++ = ch;
        else
            console_putc(uint8_t(ch));
    }
    // Inlined: no frame of its own between a number's and the console's.
    __attribute__((always_inline)) void repeat(char ch, int count)
    {
        while (count-- > 0)
            put(ch);
    }
};

constexpr uint32_t unbounded = 0xffffffff;
constexpr char digit_characters[] = "0123456789ABCDEF";
static_assert(sizeof(digit_characters) == 17, "one digit per value 0-15");
constexpr char lower_case_bit = 0x20; // "A"-"F" to "a"-"f"; "0"-"9" unchanged

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

int take_decimal(const char *&text)
{
    int value = 0;
    while (is_digit(*text))
        value = value * 10 + (*text++ - '0');
    return value;
}

void put_number(output &out, uint32_t number, int base, int width, int precision, unsigned flags)
{
    if (flags & FORMAT_LEFT)
        flags &= ~FORMAT_ZERO_PAD;
    const char fill = (flags & FORMAT_ZERO_PAD) ? '0' : ' ';
    const char lower = (flags & FORMAT_LOWER) ? lower_case_bit : 0;

    char sign = 0;
    if (flags & FORMAT_SIGNED) {
        if (int32_t(number) < 0) {
            sign = '-';
            number = 0u - number;
        } else if (flags & FORMAT_PLUS) {
            sign = '+';
        } else if (flags & FORMAT_SPACE) {
            sign = ' ';
        }
        if (sign)
            --width;
    }
    if (flags & FORMAT_PREFIX) {
        if (base == 16)
            width -= 2;
        else if (base == 8)
            width -= 1;
    }

    // The highest power of the base not above the number gives the digits
    // from the most significant on, with no digit buffer on the stack.
    uint32_t power = 1;
    int count = 1;
    while (number / power >= unsigned(base)) {
        power *= unsigned(base);
        ++count;
    }

    if (precision < count)
        precision = count;
    width -= precision;

    if (!(flags & (FORMAT_ZERO_PAD | FORMAT_LEFT))) {
        out.repeat(' ', width);
        width = 0;
    }
    if (sign)
        out.put(sign);
    if (flags & FORMAT_PREFIX) {
        if (base == 8) {
            out.put('0');
        } else if (base == 16) {
            out.put('0');
            out.put(char('X' | lower));
        }
    }
    if (!(flags & FORMAT_LEFT)) {
        out.repeat(fill, width);
        width = 0;
    }
    out.repeat('0', precision - count);
    for (; power; power /= unsigned(base)) {
        out.put(char(digit_characters[number / power] | lower));
        number %= power;
    }
    out.repeat(' ', width);
}

// Text of length characters in a field of width, blank-padded on the left
// or, with FORMAT_LEFT, on the right.
void put_text(output &out, const char *text, int length, int width, unsigned flags)
{
    if (!(flags & FORMAT_LEFT))
        out.repeat(' ', width - length);
    for (int i = 0; i < length; ++i)
        out.put(text[i]);
    if (flags & FORMAT_LEFT)
        out.repeat(' ', width - length);
}

int format_into(char *buffer, uint32_t room, const char *format, va_list args)
{
    output out{buffer, room, 0};
    for (; *format; ++format) {
        if (*format != '%') {
            out.put(*format);
            continue;
        }

        unsigned flags = 0;
        for (bool more = true; more;) {
            switch (*++format) {
            case '-': flags |= FORMAT_LEFT; break;
            case '+': flags |= FORMAT_PLUS; break;
            case ' ': flags |= FORMAT_SPACE; break;
            case '#': flags |= FORMAT_PREFIX; break;
            case '0': flags |= FORMAT_ZERO_PAD; break;
            default: more = false; break;
            }
        }

        int width = -1;
        if (is_digit(*format)) {
            width = take_decimal(format);
        } else if (*format == '*') {
            ++format;
            width = va_arg(args, int);
            if (width < 0) {
                width = -width;
                flags |= FORMAT_LEFT;
            }
        }

        int precision = -1;
        if (*format == '.') {
            ++format;
            if (is_digit(*format)) {
                precision = take_decimal(format);
            } else if (*format == '*') {
                ++format;
                precision = va_arg(args, int);
            }
            if (precision < 0)
                precision = 0;
        }

        char qualifier = 0;
        if (*format == 'h' || *format == 'l' || *format == 'L')
            qualifier = *format++;

        int base = 10;
        switch (*format) {
        case 'c': {
            const char ch = char(va_arg(args, int));
            put_text(out, &ch, 1, width, flags);
            continue;
        }
        case 's': {
            const char *text = va_arg(args, const char *);
            put_text(out, text, int(freestanding::str_length_max(text, size_t(precision))), width, flags);
            continue;
        }
        case 'p':
            if (width == -1) {
                width = 8;
                flags |= FORMAT_ZERO_PAD;
            }
            put_number(out, va_arg(args, uint32_t), 16, width, precision, flags);
            continue;
        case 'n': *va_arg(args, int *) = out.count; continue;
        case '%': out.put('%'); continue;
        case 'o': base = 8; break;
        case 'X': base = 16; break;
        case 'x':
            base = 16;
            flags |= FORMAT_LOWER;
            break;
        case 'd':
        case 'i': flags |= FORMAT_SIGNED; break;
        case 'u': break;
        default:
            // Not a conversion: "%" and the character, modifiers dropped.
            out.put('%');
            if (*format)
                out.put(*format);
            else
                --format; // the format ends here
            continue;
        }

        uint32_t number = va_arg(args, uint32_t);
        if (qualifier == 'h')
            number = (flags & FORMAT_SIGNED) ? uint32_t(int32_t(int16_t(number))) : uint16_t(number);
        put_number(out, number, base, width, precision, flags);
    }
    if (out.position)
        *out.position = 0;
    return out.count;
}

} // namespace

char *format_number(char *out, int32_t value, int base, int width, int precision, unsigned flags)
{
    if (base < 2 || base > 16)
        return nullptr;
    output position{out, unbounded, 0};
    put_number(position, uint32_t(value), base, width, precision, flags);
    return position.position;
}

int vsprintf(char *buffer, const char *format, va_list args) { return format_into(buffer, unbounded, format, args); }

int sprintf(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int count = vsprintf(buffer, format, args);
    va_end(args);
    return count;
}

int printf(const char *format, ...)
{
    // Straight to the console, at most 1023 characters: what a 1 KiB
    // buffer would hold, without taking it from the stack.
    constexpr uint32_t printf_limit = 1023;
    va_list args;
    va_start(args, format);
    int count = format_into(nullptr, printf_limit, format, args);
    va_end(args);
    return count;
}

} // namespace setup
