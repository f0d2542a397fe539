// The entry of index.html: every window but the inline preview (settings,
// onboarding and its preview card), the page chosen by the window's label.
import { boot } from "./boot";
import { WindowRouter } from "./WindowRouter";

boot(<WindowRouter />);
