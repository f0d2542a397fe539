#!/usr/bin/python3
# A Qt 5 editor (PyQt5): a menu bar (File, Edit) over a plain text area, for
# checks of how Alt reaches a Qt application, whose menu bar takes the
# keyboard on a lone Alt and gives it back on the next. Writes what it sees to
# the file named by its first argument, one line each, flushed at once:
#   focus CLASS   a widget took the keyboard focus (QPlainTextEdit, QMenuBar)
#   menu NAME     a menu opened
# Usage: qt_editor.py REPORT [TITLE]
import sys

from PyQt5.QtCore import QEvent, QObject
from PyQt5.QtWidgets import QApplication, QMainWindow, QPlainTextEdit

report = open(sys.argv[1], "w", buffering=1)


class FocusReport(QObject):
    def eventFilter(self, watched, event):
        if event.type() == QEvent.FocusIn and watched.isWidgetType():
            report.write(f"focus {watched.metaObject().className()}\n")
        return False


app = QApplication(sys.argv[:1])
window = QMainWindow()
window.setWindowTitle(sys.argv[2] if len(sys.argv) > 2 else "velto-qt-editor")
text = QPlainTextEdit()
window.setCentralWidget(text)
for title in ("&File", "&Edit"):
    menu = window.menuBar().addMenu(title)
    menu.addAction("Item")
    menu.aboutToShow.connect(lambda name=title.replace("&", ""): report.write(f"menu {name}\n"))
spy = FocusReport()
app.installEventFilter(spy)
window.resize(500, 300)
window.show()
text.setFocus()
sys.exit(app.exec_())
