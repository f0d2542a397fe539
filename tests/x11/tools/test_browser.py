#!/usr/bin/python3
"""The browser of the program tests' sign-ins with Google, through the
reference service's sign-in page that stands in for the provider.

  test_browser.py URL EMAIL PASSWORD RECORD

Opens URL (the authorize page), fills its form with EMAIL and PASSWORD as a
user would, sends it, and follows the service's redirect to the program's
loopback callback. RECORD gets one line per step: "page STATUS", "challenge CHALLENGE" (the
PKCE challenge the page was asked with), "code CODE" (the code the redirect
carries) and "callback STATUS" (the program's answer), for the test to look
for them.
"""
import html.parser
import sys
import urllib.error
import urllib.parse
import urllib.request


class FormFields(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'form':
            self.action = a.get('action')
        elif tag == 'input' and a.get('type') == 'hidden':
            self.fields[a.get('name')] = a.get('value') or ''


class NoRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def main():
    url, email, password, record_path = sys.argv[1:5]
    with open(record_path, 'a') as record:
        page = urllib.request.urlopen(url, timeout=10)
        record.write(f'page {page.status}\n')
        form = FormFields()
        form.feed(page.read().decode())
        record.write(f'challenge {form.fields.get("code_challenge", "")}\n')
        form.fields.update({'email': email, 'password': password})
        target = urllib.parse.urljoin(url, form.action or '')
        body = urllib.parse.urlencode(form.fields).encode()
        opener = urllib.request.build_opener(NoRedirects)
        try:
            opener.open(target, data=body, timeout=10)
            record.write('code none: the form was not answered with a redirect\n')
            return 1
        except urllib.error.HTTPError as redirect:
            location = redirect.headers.get('Location', '')
        code = urllib.parse.parse_qs(urllib.parse.urlparse(location).query).get('code', [''])[0]
        record.write(f'code {code}\n')
        record.flush()
        answer = urllib.request.urlopen(location, timeout=10)
        record.write(f'callback {answer.status}\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
