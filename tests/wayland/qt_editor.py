#!/usr/bin/env python3
"""A Qt 5 plain-text editor for the Wayland checks: one QPlainTextEdit in a window.

Usage: QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 qt_editor.py TITLE
Its application name on the accessibility bus and its Wayland app_id are
velto-qt-editor.
"""
import sys

from PyQt5.QtWidgets import QApplication, QPlainTextEdit


def main():
    app = QApplication(sys.argv)
    app.setApplicationName("velto-qt-editor")
    app.setDesktopFileName("velto-qt-editor")
    editor = QPlainTextEdit()
    editor.setWindowTitle(sys.argv[1] if len(sys.argv) > 1 else "Velto Qt editor")
    editor.resize(640, 360)
    editor.show()
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
