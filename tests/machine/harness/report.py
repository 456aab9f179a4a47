"""The key=value report lines that the test kernel and the test loader print."""

import re

_LINE = re.compile(r'^([a-z_][a-z0-9_]*)=(.*)$')


class Report(dict):
    """key -> text value; the last line of a key wins."""

    def number(self, key):
        if key not in self:
            raise KeyError(f'the report has no {key}')
        return int(self[key], 0)

    def bytes(self, key):
        return bytes.fromhex(self[key])


def parse_report(text):
    report = Report()
    for line in text.replace('\r', '').split('\n'):
        match = _LINE.match(line)
        if match:
            report[match.group(1)] = match.group(2)
    return report
