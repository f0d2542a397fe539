import { LoaderCircle } from "lucide-react";

export function Spinner({ size, color }: { size: number; color: string }) {
  return <LoaderCircle className="velto-spin shrink-0" size={size} color={color} aria-hidden />;
}
