"""The PC text screen: reading it through the monitor and the model of the
extraction console's writes, so that a test can tell which cells a text must
have changed and where the cursor must end."""

TEXT_BUFFER = 0xb8000


def read_text_screen(machine, cols=80, rows=25, address=TEXT_BUFFER):
    """The screen's characters as `rows` strings (attributes dropped)."""
    cells = machine.pmemsave(address, cols * rows * 2)
    characters = cells[0::2].decode('latin-1')
    return [characters[row * cols:(row + 1) * cols] for row in range(rows)]


def console_model(text, cols, rows, col, row):
    """Writes `text` as the extraction console does: a newline starts a row,
    any other byte takes a cell, a full row wraps, a new line on the last row
    scrolls. Returns ({(col, row): character} of the cells it wrote that are
    still on the screen, final (col, row))."""
    written = {}

    def new_line(col, row):
        nonlocal written
        if row + 1 < rows:
            return 0, row + 1
        # Scroll: every row moves up one, the last row's characters blank.
        written = {(x, y - 1): c for (x, y), c in written.items() if y > 0}
        written.update({(x, rows - 1): ' ' for x in range(cols)})
        return 0, row

    for character in text:
        if character == '\n':
            col, row = new_line(col, row)
            continue
        written[(col, row)] = character
        col += 1
        if col >= cols:
            col, row = new_line(col, row)
    return written, (col, row)
