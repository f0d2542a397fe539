import { SessionNotice } from "../../components/SessionNotice";
import { sessionNotice, type DesktopSession } from "../../shared/desktopSession";

/** Says, at the top of Settings, what is missing in this session and what to do; nothing when nothing is. */
export function SessionBanner({ session }: { session: DesktopSession | null }) {
  const notice = sessionNotice(session);
  // The keys the desktop bound are shown in the shortcut rows below.
  return notice && <SessionNotice notice={notice} style={{ margin: "12px 20px 0" }} />;
}
